#include "tools/directory/hostenlist/join.h"

#include <fcntl.h>
#include <ldap.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/time_sync.h"
#include "platform/libulmo/zone/host_join.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/hostenlist/join_state.h"
#include "tools/directory/hostenlist/script_run.h"
#include "ulmo/torvic_exception.h"
#include "zolt/osport.h"

volatile int joinInterrupted = 0;
void (*onAbortExit)() = nullptr;

namespace {

const char kServiceScript[] = "/usr/share/ostrel/bin/ostrel";
const char kConfFile[] = "/etc/ostrel/ostrel.conf";
const char kBackupSuffix[] = ".pre_qhn";

torvic::LoggerPtr Log() { return torvic::getLogger(kHostenlistLogger); }

void Say(const std::string& text) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

std::string Fmt(const std::string& fmt, const char* a = "", const char* b = "", const char* c = "") {
  char buf[4096];
  snprintf(buf, sizeof buf, fmt.c_str(), a, b, c);
  return buf;
}

const char* OrNull(const char* s) { return s == nullptr || *s == '\0' ? "null" : s; }

std::string Krb5ConfFile() {
  return torvic::Props().getProperty(torvic::PN::KRB5_CONFFILE_NAME, "/etc/krb5.conf");
}

bool Autoedit() {
  return torvic::Props().getBool(torvic::PN::KRB5_TORVICD_AUTOEDIT, torvic::defaultKrb5Autoedit());
}

// One row of the failure table: which failures it takes, the message it
// prints and the code it gives.
struct FailureRow {
  std::function<bool(const std::exception&)> matches;
  std::function<std::string(const std::exception&, const Options&)> message;  // "" prints nothing
  int code;
  bool unexpected;
};

template <class T>
std::function<bool(const std::exception&)> Is(std::function<bool(int)> rc = nullptr) {
  return [rc](const std::exception& e) {
    const T* t = dynamic_cast<const T*>(&e);
    return t != nullptr && (!rc || rc(t->rc()));
  };
}

std::function<bool(int)> Rc(std::vector<int> codes) {
  return [codes](int rc) {
    for (int c : codes)
      if (c == rc) return true;
    return false;
  };
}

std::string Zone(const Options& o) { return getJoinZoneName(o, false); }

const std::vector<FailureRow>& FailureTable() {
  static const std::vector<FailureRow>* rows = new std::vector<FailureRow>{
      {Is<torvic::DNSUnavailableException>(),
       [](const std::exception&, const Options&) {
         return "\nError: DNS Server failed to response within the preset response time. DNS server may be down." +
                lineBreak + "If you are on slow networks or the DNS servers are unstable, " + lineBreak +
                "please configure the DNS response time to a larger number.";
       },
       16, false},
      {Is<torvic::BadDataException>(Rc({-1})),
       [](const std::exception& e, const Options&) { return Fmt("\nError: %s", e.what()); }, 157, false},
      {Is<torvic::BadDataException>(),
       [](const std::exception& e, const Options&) { return Fmt("\nError: %s", e.what()); }, 25, false},
      {Is<BaseException>(Rc({BE_ABORTED})),
       [](const std::exception&, const Options&) { return std::string("Error: Join was aborted"); }, 8, false},
      {Is<BaseException>(Rc({BE_INVALID_USER, BE_INVALID_PASSWORD, BE_BAD_DATA})),
       [](const std::exception&, const Options&) { return std::string("Error: Invalid user or password"); }, 19,
       false},
      {Is<BaseException>(Rc({BE_IN_ANOTHER_DOMAIN})),
       [](const std::exception&, const Options&) {
         return "Error: this computer is already joined to another domain." + lineBreak + "Use hostdelist first";
       },
       12, false},
      {Is<BaseException>(Rc({BE_ALREADY_JOINED})),
       [](const std::exception&, const Options&) {
         return "Error: this computer is already joined to the domain." + lineBreak + "Use hostdelist first.";
       },
       11, false},
      {Is<BaseException>(Rc({BE_NAME_MATCHES_DC})),
       [](const std::exception&, const Options&) {
         return std::string("Error: computer name matches a domain controller.");
       },
       29, false},
      {Is<BaseException>(Rc({BE_PERMISSION})),
       [](const std::exception&, const Options& o) {
         return Fmt("Error: %s  does not have permission to set the machine password." + lineBreak +
                        "Ask your system administrator to reset the computer account.",
                    o.user.c_str());
       },
       27, false},
      {Is<BaseException>(Rc({BE_INVALID_CONTAINER})),
       [](const std::exception&, const Options& o) {
         return Fmt("Error: Invalid container '%s' specified in argument.", OrNull(o.container));
       },
       26, false},
      {Is<BaseException>(Rc({BE_NOT_SAME_FOREST})),
       [](const std::exception& e, const Options&) { return Fmt("Error: %s", e.what()); }, 170, false},
      {Is<BaseException>(),
       [](const std::exception& e, const Options&) { return Fmt("%s\n", e.what()); }, 6, true},
      {Is<LDAPException>(Rc({LDAP_INSUFFICIENT_ACCESS})),
       [](const std::exception&, const Options& o) {
         std::string m = Fmt("Error: Either user %s does not have sufficient permissions to join" + lineBreak +
                                 " domain %s, zone %s" + lineBreak +
                                 " or this computer already has an account in the domain." + lineBreak +
                                 "In order to rejoin, you must have Domain Administrator privileges.",
                             o.user.c_str(), OrNull(o.domain), Zone(o).c_str());
         if (o.computerName.size() > static_cast<size_t>(kMaxPreWin2kName)) {
           char buf[512];
           snprintf(buf, sizeof buf,
                    ("\nJoin using a computer name longer than %d characters requires Domain Admin privileges." +
                     lineBreak + "Try using the --name option to shorten the name.")
                        .c_str(),
                    kMaxPreWin2kName);
           m += buf;
         }
         return m;
       },
       27, false},
      {Is<LDAPException>(Rc({LDAP_STRONG_AUTH_REQUIRED})),
       [](const std::exception&, const Options&) {
         return "Error: A stronger authentication method is required by Active Directory." + lineBreak +
                "Please set LDAP traffic encryption option to \"Allowed\" or \"Required\" in configuration file and try again.";
       },
       158, false},
      {Is<LDAPException>(Rc({LDAP_REFERRAL})),
       [](const std::exception&, const Options&) {
         return "Error: Unexpected referral response. This is usually caused by an erroneous" + lineBreak +
                "replication object in Active Directory.  Please check the zone container" + lineBreak +
                "for replication errors";
       },
       159, false},
      {Is<LDAPException>(),
       [](const std::exception& e, const Options&) {
         return Fmt("Unexpected LDAP Error %s ", ldap_err2string(dynamic_cast<const LDAPException&>(e).rc()));
       },
       6, true},
      {Is<KerberosException>(Rc({KRB5KDC_ERR_CLIENT_REVOKED})),
       [](const std::exception&, const Options&) { return std::string("Error: User account has been disabled"); },
       20, false},
      {Is<KerberosException>(Rc({KRB5_REALM_UNKNOWN})),
       [](const std::exception&, const Options& o) {
         return Fmt("Error: cannot locate a domain controller for the specified domain %s" + lineBreak +
                        "Check that the domain name is correct and that DNS resolution is correctly " +
                        lineBreak + "configured on your machine. Use 'linkstat --diag  %s'  to diagnose this problem.",
                    OrNull(o.domain), OrNull(o.domain));
       },
       18, false},
      {Is<KerberosException>(Rc({KRB5KDC_ERR_ETYPE_NOSUPP})),
       [](const std::exception&, const Options&) { return std::string("Error: Invalid user or password"); }, 19,
       false},
      {Is<KerberosException>(Rc({KRB5KRB_AP_ERR_SKEW})),
       [](const std::exception&, const Options&) {
         return std::string(
             "Error: Clock skew too great between this machine and the domain server. Please enable NTP or "
             "synchronize this system's time to the domain controller");
       },
       28, false},
      {Is<KerberosException>(Rc({KRB5KDC_ERR_KEY_EXP})),
       [](const std::exception&, const Options&) { return std::string("Error: Your password has expired."); }, 24,
       false},
      {Is<KerberosException>(Rc({KRB5KDC_ERR_POLICY})),
       [](const std::exception&, const Options&) {
         return "Error: Kerberos Policy Failure." + lineBreak +
                "(For Windows 2012 Kerberos FAST is currently not supported)";
       },
       55, false},
      {Is<KerberosException>(),
       [](const std::exception& e, const Options&) {
         return "Error: (Kerberos) " + KerbMessage(dynamic_cast<const KerberosException&>(e).rc(), "");
       },
       6, true},
      {Is<torvic::AlreadyException>(Rc({1})),
       [](const std::exception& e, const Options&) {
         return Fmt("\nError: There was another computer with same name('%s') previously joined to a zone in" +
                        lineBreak + "this forest. To overwrite the existing computer data,please use the" +
                        lineBreak + "--force or --forceDeleteObj option to hostenlist." + lineBreak +
                        "Note that, you may need Domain Administrator privileges in order to overwrite the current configuration.",
                    e.what());
       },
       22, false},
      {Is<torvic::AlreadyException>(Rc({2})),
       [](const std::exception& e, const Options&) {
         return Fmt("Error: %s" + lineBreak +
                        "Each SPN must be unique across the forest. Please make sure the SPNs listed above are unique across the forest before joining." +
                        lineBreak +
                        "Or use -d or --forceDeleteObjWithDupSpn option to delete the existing object with same SPN during joining.",
                    e.what());
       },
       160, false},
      {Is<torvic::AlreadyException>(Rc({3})),
       [](const std::exception& e, const Options&) {
         return Fmt("Error: %s" + lineBreak +
                        "The UPN must be unique across the forest.Please make sure the UPN is unique before joining.",
                    e.what());
       },
       168, false},
      {Is<torvic::AlreadyException>(), [](const std::exception&, const Options&) { return std::string(); }, 6,
       true},
      {Is<torvic::IOException>(),
       [](const std::exception& e, const Options&) {
         return Fmt("Error: %s" + lineBreak + "Please check if the disk is out of space.", e.what());
       },
       60, false},
      {Is<torvic::NotFoundException>(),
       [](const std::exception& e, const Options&) { return Fmt("Error: %s" + lineBreak, e.what()); }, 175,
       false},
      {[](const std::exception&) { return true; },
       [](const std::exception& e, const Options&) { return std::string(e.what()); }, 6, true},
  };
  return *rows;
}

}  // namespace

void onJoinSignal(int) { joinInterrupted = 1; }

int JoinFailureCode(const std::exception* e, const Options& o, bool* unexpected) {
  if (e == nullptr) {
    Say("Internal error.  Unexpected exception type.");
    *unexpected = true;
    return 6;
  }
  for (const FailureRow& row : FailureTable()) {
    if (!row.matches(*e)) continue;
    const std::string m = row.message(*e, o);
    if (!m.empty()) Say(m);
    *unexpected = row.unexpected;
    return row.code;
  }
  return 6;
}

void RestoreKrb5Conf() {
  const std::string conf = Krb5ConfFile();
  const std::string backup = conf + kBackupSuffix;
  if (access(backup.c_str(), F_OK) != 0 || access(conf.c_str(), F_OK) == 0) return;
  if (rename(backup.c_str(), conf.c_str()) != 0)
    Say(Fmt("rename %s failed: %s", backup.c_str(), strerror(errno)));
}

int join(Options& o) {
  torvic::LoggerPtr lg = Log();
  // 1. DNS.
  try {
    HostPortList list;
    if (FindSrv(std::string("_ldap._tcp.") + o.domain, list) < 0 || list.empty()) {
      Say(Fmt("Cannot find an Active Directory domain named '%s' in DNS or '%s' ", o.domain, kConfFile));
      return 18;
    }
  } catch (const std::exception& e) {
    Say(Fmt("DNS problem: %s", e.what()));
    return 17;
  }
  // 2. The clock.
  try {
    if (!o.setTime) {
      Say("Turning off time synchronization");
    } else if (getuid() != 0) {
      Say("Skipping time synchronization (not root user)");
    } else {
      TORVIC_LOG(lg, torvic::Logger::DIAG, "Setting time");
      if (o.verbose) printf("Setting time\n");
      try {
        torvic::domainSetTime(o.domain, "");
      } catch (const std::exception&) {
        TORVIC_LOG(lg, torvic::Logger::INFO, "Could not set time -- join may fail");
        fprintf(stderr, "Could not set time -- join may fail\n");
      }
    }
  } catch (const std::exception&) {
  }

  int result = 0;
  bool unexpected = false;
  bool movedAside = false;
  try {
    std::string domainSpec = o.domain;
    if (o.nameGiven && !o.computerName.empty()) domainSpec = o.computerName + "@" + o.domain;
    if (o.zone == nullptr && !o.selfServe) {
      o.zone = "default";
      TORVIC_LOG(lg, torvic::Logger::DIAG, "Joining default zone: %s", o.zone);
      if (o.verbose) printf("Joining default zone: %s\n", o.zone);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onJoinSignal;
    if (sigemptyset(&sa.sa_mask) != 0)
      throw torvic::SystemException(errno, Fmt("OS call failed: %s", strerror(errno)).c_str(), __FILE__,
                                    __LINE__, "torvic::SystemException");
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM})
      if (sigaction(sig, &sa, nullptr) != 0)
        throw torvic::SystemException(errno, Fmt("OS call failed: %s", strerror(errno)).c_str(), __FILE__,
                                      __LINE__, "torvic::SystemException");

    HostenlistOption req;
    req.mode = o.mode;
    req.domainSpec = domainSpec;
    req.preWin2kName = o.preWin2kName;
    req.dnsName = o.dnsName;
    req.user = o.user;
    req.password = o.password;
    req.container = o.container == nullptr ? "" : o.container;
    req.zone = o.zone == nullptr ? "" : o.zone;
    req.server = o.server == nullptr ? "" : o.server;
    req.zoneServer = o.zoneServer == nullptr ? "" : o.zoneServer;
    req.gc = o.gc == nullptr ? "" : o.gc;
    req.upn = o.upn == nullptr ? "" : o.upn;
    req.computerRoles = o.computerRoles;
    req.force = o.force;
    req.forceDeleteObj = o.forceDeleteObj;
    req.forceDeleteObjWithDupSpn = o.forceDeleteObjWithDupSpn;
    req.useLdap = o.useLdap;
    req.trust = o.trust;
    req.des = o.des;
    req.precreate = o.precreate;
    req.compat = o.compat;
    req.attempt = o.attempt;
    req.selfServe = o.selfServe;
    req.verbose = o.verbose;
    req.credCache = o.credCache;
    req.respectEncInConf = o.respectEncInConf;
    req.respectSpnInConf = o.respectSpnInConf;
    req.createComputerZone = o.createComputerZone;
    req.forceDeleteExistingComputerZone = o.forceDeleteExistingComputerZone;
    req.prestage = o.prestage;
    req.prestageDir = o.prestageDir;
    req.noInit = o.noInit;

    if (!o.precreate && o.credCache.empty()) {
      if (Autoedit()) {
        const std::string conf = Krb5ConfFile();
        struct stat st;
        if (stat(conf.c_str(), &st) == 0) {
          const std::string moved = conf + kBackupSuffix;
          if (rename(conf.c_str(), moved.c_str()) != 0) {
            TORVIC_LOG(lg, torvic::Logger::INFO, "rename %s failed: %s", moved.c_str(), strerror(errno));
            fprintf(stderr, "rename %s failed: %s\n", moved.c_str(), strerror(errno));
          } else {
            movedAside = true;
          }
        }
      }
      req.cpuCount = checkCpuCount();
    } else {
      putenv(const_cast<char*>("KRB5_CONFIG= "));
      TORVIC_LOG(lg, torvic::Logger::TRACE, "Clear KRB5_CONFIG environment variable.");
    }

    HostenlistDomain(req, o.aliases, &joinInterrupted);

    if (o.prestage && access("/var/ostrel/.prestage.success", F_OK) != 0) o.prestage = false;
    if (joinInterrupted) {
      if (movedAside) RestoreKrb5Conf();
      cleanExit(false);
    }
    if (!o.precreate) {
      torvic::Properties& p = torvic::Props();
      const bool autoedit = p.getBool(torvic::PN::TORVICD_AUTOEDIT, true);
      p.reload();
      bool changed = false;  // what this step set, to be saved
      if (o.noConf) {
        if (autoedit) {
          p.setProperty(torvic::PN::TORVICD_AUTOEDIT, "false");
          changed = true;
        }
        TORVIC_LOG(lg, torvic::Logger::DIAG, "Using noconf, no system configuration files will be changed");
        if (o.verbose) printf("Using noconf, no system configuration files will be changed\n");
      } else if (!o.extraMaps.empty()) {
        std::string maps;
        for (const std::string& m : o.extraMaps) maps += m + " ";
        p.setProperty(std::string(torvic::PN::TORVICD_AUTOEDIT) + ".nss.xmaps", maps);
        changed = true;
      }
      if (o.enableAppleIDGenScheme) {
        if (!p.getBool(torvic::PN::AUTO_SCHEMA_APPLE_SCHEME, false)) {
          p.setProperty(torvic::PN::AUTO_SCHEMA_APPLE_SCHEME, "true");
          changed = true;
        }
        if (p.getInt(torvic::PN::AUTO_SCHEMA_PRIMARY_GID, 0) != -1) {
          p.setProperty(torvic::PN::AUTO_SCHEMA_PRIMARY_GID, "-1");
          changed = true;
        }
      }
      if (changed) {
        try {
          p.saveProperty(kConfFile);
        } catch (const std::exception&) {
          TORVIC_LOG(lg, torvic::Logger::WARN, "Failed to update the ostrel.conf.");
        }
      }
    }
  } catch (const std::exception& e) {
    result = JoinFailureCode(&e, o, &unexpected);
  } catch (...) {
    result = JoinFailureCode(nullptr, o, &unexpected);
  }

  if (result != 0 && result != 11 && result != 12) {
    // A failed join keeps the administrator's Kerberos configuration: the
    // copy moved aside goes back unless a new file was put in its place.
    if (movedAside) RestoreKrb5Conf();
    if (unexpected) {
      Say(" due to unexpected configuration or network error." + lineBreak +
          "Please try the --verbose option or run 'linkstat --diag' to diagnose the problem.");
    } else {
      fprintf(stderr, "\n");
    }
    torvic::saveSetting(torvic::SETTING_HOST_NAME, "", 1, false);
    torvic::saveSetting(torvic::SETTING_PREW2K_HOST_NAME, "", 1, false);
    torvic::saveSetting(torvic::SETTING_DOMAIN_NAME, "", 0, true);
    torvic::saveSetting(torvic::SETTING_MACHINE_SITE, "", 0, true);
  } else if (result != 0 && movedAside) {
    RestoreKrb5Conf();
  }
  return result;
}

void cleanExit(bool daemonStarted) {
  torvic::LoggerPtr lg = Log();
  if (!daemonStarted) {
    Say("Join is aborted.\n");
    try {
      TORVIC_LOG(lg, torvic::Logger::DIAG, "Removing keytab entries");
      HostdelistOptions leave;
      leave.force = true;  // the join took back its own account already
      HostdelistDomain(leave);
    } catch (const std::exception&) {
    }
    torvic::KSets sets;
    sets.clean("", false);
  } else {
    Say("Join is aborted after idlinkd has been started.\nPlease run hostdelist manually to leave AD domain and clean up local configuration.\n");
    TORVIC_LOG(lg, torvic::Logger::DIAG, "Stopping daemon");
    if (!RunJoinScript(kServiceScript, {"leave"}, true).ok()) Say(Fmt("Error: could not stop %s ", kServiceScript));
  }
  if (onAbortExit != nullptr) onAbortExit();
  fflush(stdout);
  fflush(stderr);
  _exit(8);
}
