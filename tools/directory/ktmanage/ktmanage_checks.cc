#include "tools/directory/ktmanage/ktmanage_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <ldap.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <iostream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/zone/host_join.h"
#include "tools/directory/common/ulmoutils/server_check.h"
#include "zolt/osutil.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace ktmanage {

const char kCliLogger[] = "cli.ktmanage";
const char kSystemKeytab[] = "/etc/krb5.keytab";

namespace {

const char kConfFile[] = "/etc/ostrel/ostrel.conf";

// The keytab and its ".tmp" name for the interrupt handler, set before the
// handler is installed and only read by it.
char gKeytab[PATH_MAX];
char gKeytabTmp[PATH_MAX + 4];

std::string F(const char* format, const std::string& a) {
  char buf[512];
  snprintf(buf, sizeof buf, format, a.c_str());
  return buf;
}
std::string F(const char* format, const std::string& a, const std::string& b) {
  char buf[512];
  snprintf(buf, sizeof buf, format, a.c_str(), b.c_str());
  return buf;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Out(const std::string& text) {
  TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::DEBUG, "%s", text.c_str());
  std::cout << text << std::endl;
}

void AbortHandler(int) {
  // Only async-signal-safe calls: access, rename, write, _exit.
  if (gKeytab[0] != '\0' && access(gKeytab, F_OK) != 0 && access(gKeytabTmp, F_OK) == 0)
    rename(gKeytabTmp, gKeytab);
  static const char kText[] = "Ktmanage was aborted.\n\n";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  _exit(1);
}

}  // namespace

void Say(const std::string& text) {
  TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::DEBUG, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

int DomainNameCheck(torvic::Ktmanage& kt) {
  if (kt.getDomain().empty()) {
    try {
      kt.setDomain(torvic::loadSetting(torvic::SETTING_DOMAIN_NAME).c_str());
    } catch (const TORVICException& e) {
      if (!zolt::joined()) {
        Say("Error: you must be joined to run this command");
        return 10;
      }
      Say(F("Error: %s", e.what()));
      return 6;
    }
  }
  if (kt.getDomain().find('@') != std::string::npos) {
    Say("Error: domain name contains @ character");
    PrintUsage();
    return 7;
  }
  return 0;
}

int PermissionChecks(torvic::Ktmanage& kt) {
  if (getuid() == 0) return 0;
  if (kt.getKeyTab().empty()) {
    Say("A writable keytab file is a required parameter for non-root users");
    return 9;
  }
  if (kt.getKeyTab() == kSystemKeytab) {
    Say("The system keytab file cannot by modified by non-root users");
    return 9;
  }
  if (kt.isLocalMachineAccount()) {
    Say("Non-root users cannot make changes to the system account");
    return 9;
  }
  return 0;
}

int DNSCheck(torvic::Ktmanage& kt) {
  HostPortList list;
  int n = -1;
  try {
    n = FindSrv("_ldap._tcp." + kt.getDomain(), list);
  } catch (const std::exception& e) {
    Say(F("DNS problem: %s", e.what()));
    return 17;
  }
  if (n < 0 || list.empty()) {
    Say(F("Cannot find an Active Directory domain named '%s' in DNS or %s.", kt.getDomain(), kConfFile));
    return 18;
  }
  return 0;
}

int HostNameCheck(torvic::Ktmanage&) {
  const std::string full = zolt::longLocalHostName();
  const std::string shortName = full.substr(0, full.find('.'));
  if (zolt::lower(shortName) == "localhost" ||
      zolt::lower(full).find("localdomain") != std::string::npos) {
    fputs("Error: computer name should not be localhost or localhost.localdomain\n"
          "Please edit /etc/hosts or your DNS server to set your hostname correctly\n"
          "or use the --name option\n",
          stderr);
    return 29;
  }
  return 0;
}

int DESCheck(torvic::Ktmanage& kt) {
  if (!kt.isDES()) return 0;
  const char kWarning[] = "Warning: option --des override the --encryption-types options.";
  TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::INFO, "%s", kWarning);
  fprintf(stderr, "%s\n", kWarning);
  kt.clrEncTypes();
  kt.addEncType("des-cbc-md5");
  kt.addEncType("des-cbc-crc");
  return 0;
}

int KeyTabCreateChecks(torvic::Ktmanage& kt) {
  const std::string path = kt.getKeyTab();
  const std::string tmp = path + ".tmp";
  if (Exists(path)) {
    if (!kt.isForce()) {
      Say(F("Error: Keytab file already exists: %s", path));
      Say("Use --force option to clear an existing account and start over.");
      Say("Use --addspn option to add to an existing account");
      return 158;
    }
    // An older backup would be lost under the rename, and with it the
    // keytab that a failed command must put back.
    if (Exists(tmp)) {
      Say(F("Error: Keytab backup file already exists: %s", tmp));
      Say("Move it away or remove it, then try again.");
      return 158;
    }
    if (rename(path.c_str(), tmp.c_str()) != 0) {
      Say(F("Error: Cannot move the keytab file %s aside: %s", path, strerror(errno)));
      return 159;
    }
  }
  int fd = creat(path.c_str(), 0644);
  if (fd < 0) {
    Say(F("Error: Illegal/Invalid keytab file name or path: %s", path));
    RestoreKeyTab(kt);
    return 159;
  }
  const char kNfs[] =
      "Error: If the directory is NFS mounted ensure that correct configuration are set in the "
      "exported filesystem so the ownership and mode can be set correctly.";
  int status = 0;
  if (kt.isNFSCheck()) {
    if (fchown(fd, 0, 0) != 0) {
      Say(F("Error: Failed to change ownership uid=root and gid=root for keytab file: %s", path));
      Say(kNfs);
      status = 160;
    } else if (fchmod(fd, 0600) != 0) {
      Say(F("Error: Failed to change mode to 0600 keytab file: %s", path));
      Say(kNfs);
      status = 161;
    }
  }
  close(fd);
  unlink(path.c_str());
  if (status != 0) RestoreKeyTab(kt);
  return status;
}

int KeyTabExistsChecks(torvic::Ktmanage& kt) {
  if (kt.getKeyTab().empty()) kt.initKeyTab();
  if (kt.getKeyTab().empty()) {
    Say("Error: A keytab file is needed");
    Say("Use the -K command line option to specify the keytab file path");
    return 159;
  }
  if (!kt.keyTabExists()) {
    Say(F("Error: Keytab file does not exists %s", kt.getKeyTab()));
    Say("Use the -K command line option to specify the correct keytab file path");
    return 159;
  }
  return 0;
}

int SrcKeyTabExistsChecks(torvic::Ktmanage& kt) {
  if (kt.getSrcKeyTab().empty()) {
    Say("Error: A source keytab file is needed");
    Say("Use the -b command line option to specify the source keytab file path");
    return 159;
  }
  if (!kt.srcKeyTabExists()) {
    Say(F("Error: Source keytab file does not exists %s", kt.getSrcKeyTab()));
    Say("Use the -b command line option to specify the correct source keytab file path");
    return 159;
  }
  return 0;
}

int KeyTabDeleteChecks(torvic::Ktmanage& kt) {
  if (kt.isLocalMachineAccount()) {
    Out("Ktmanage cannot be used to delete this computer's AD account.\nYou must specify an account.");
    return 7;
  }
  return 0;
}

int RunParameterChecks(torvic::Ktmanage& kt) {
  int rc = DomainNameCheck(kt);
  if (rc == 0) rc = PermissionChecks(kt);
  if (rc != 0) return rc;
  torvic::LoggerPtr log = torvic::getLogger(kCliLogger);
  if (!torvic::ValidateServer(log, kt.getServer(), false, true, true, kt.getDomain())) return 50;
  if (!torvic::ValidateServer(log, kt.getGCServer(), true, false, true, "")) return 50;
  rc = DNSCheck(kt);
  if (rc == 0) rc = HostNameCheck(kt);
  if (rc == 0) rc = DESCheck(kt);
  if (rc != 0) return rc;
  switch (kt.getCommand()) {
    case torvic::KTM_NEW: return KeyTabCreateChecks(kt);
    case torvic::KTM_ADOPT: return kt.isLocalConfig() ? KeyTabExistsChecks(kt) : KeyTabCreateChecks(kt);
    case torvic::KTM_DELETE: return KeyTabDeleteChecks(kt);
    case torvic::KTM_COPY: return SrcKeyTabExistsChecks(kt);
    default: return KeyTabExistsChecks(kt);
  }
}

int RunPostCommandChecks(torvic::Ktmanage&) { return 0; }

bool ProceedAnyway(const std::string& question) {
  for (;;) {
    std::cout << question << "  Proceed anyway (Y/N)? " << std::flush;
    const int c = std::cin.get();
    std::cout << std::endl;
    if (c == EOF) return false;
    const int u = toupper(c);
    if (u == 'Y') return true;
    if (u == 'N') return false;
  }
}

void RestoreKeyTab(const torvic::Ktmanage& kt) {
  const std::string path = kt.getKeyTab();
  if (path.empty()) return;
  const std::string tmp = path + ".tmp";
  if (!Exists(path) && Exists(tmp)) rename(tmp.c_str(), path.c_str());
}

void InstallAbortHandlers(const torvic::Ktmanage& kt) {
  const std::string path = kt.getKeyTab();
  if (path.size() < sizeof gKeytab) {
    memcpy(gKeytab, path.c_str(), path.size() + 1);
    memcpy(gKeytabTmp, path.c_str(), path.size());
    memcpy(gKeytabTmp + path.size(), ".tmp", 5);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = AbortHandler;
  int rc = sigemptyset(&sa.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM}) {
    if (rc == 0) rc = sigaction(sig, &sa, nullptr);
  }
  if (rc != 0) {
    char buf[512];
    snprintf(buf, sizeof buf, "OS call failed: %s", strerror(errno));
    throw torvic::SystemException(rc, buf, __FILE__, __LINE__, "SystemException");
  }
}

namespace {

struct Report {
  std::vector<std::string> lines;
  int status;
};

std::string Principal(const torvic::Ktmanage& kt) {
  return kt.getCCNSource() == torvic::CCN_MACHINE_CACHE ? "This machine" : kt.getCurPrincipal();
}

Report KtmanageReport(const torvic::Ktmanage&, int code, const std::string& text) {
  switch (code) {
    case 4:
      return {{"Error: Account already exists and is active.",
               "Use --force option to clear an existing account and start over.",
               "Use --addspn option to add to an existing account"},
              22};
    case 5: return {{"Error: Account does not exist or is not in the joined domain."}, 23};
    case 7: return {{F("Error: You cannot add a SPN that already exists: %s.", text)}, 166};
    case 16:
      return {{"Error: The local option requires the account's new password",
               "The local option is typically used in cluster environments",
               "when you just changed the account password and now wish to",
               "synchronize the backup keytab(s) with the new password."},
              170};
    case 19: return {{"Error: " + text}, 23};
    case 20: return {{"Error: " + text}, 54};
    case 21: return {{"Error: " + text}, 175};
    case 22: return {{"Error: " + text, "      Use --ignore to bypass this check."}, 176};
    case 26: return {{"Error: " + text}, 156};
    default: return {{text}, 6};
  }
}

Report BaseReport(const torvic::Ktmanage& kt, int code, const std::string& text) {
  switch (code) {
    case 1001:
    case 1004:
    case 1030: return {{"Error: Invalid user or password"}, 19};
    case 1021: return {{"Error: account name matches a domain controller."}, 29};
    case 1005: return {{"Error: Try to join the domain with hostenlist command."}, 10};
    case 1013:
      return {{"Error: The password change operation failed due to a policy restriction set by\n"
               "the Active Directory administrator. This may be due to the new password\n"
               "length, lack of complexity or a minimum age for the current password."},
              32};
    case 1039: return {{"Password change is in progress. Run ktmanage -t for updates"}, 59};
    case 1009: {
      Report r;
      r.lines.push_back(kt.isLocalMachineAccount()
                            ? std::string("Error: Computer failed to change its own password")
                            : F("Error: %s does not have permission to set the password for %s.",
                                Principal(kt), kt.getAccountShortName()));
      r.lines.push_back(F("Adjust the privilege settings for '%s' or retry with a more privileged principal.",
                          kt.getAccountShortName()));
      r.status = 27;
      return r;
    }
    case 1022: return {{F("Error: Invalid container '%s' specified in argument.", kt.getContainer())}, 26};
    default: return {{text}, 6};
  }
}

Report LdapReport(const torvic::Ktmanage& kt, int code) {
  const std::string err = ldap_err2string(code);
  switch (code) {
    case LDAP_INSUFFICIENT_ACCESS:
      return {{F("Error: %s  does not have sufficient permissions to create or change an account.",
                 Principal(kt))},
              27};
    case LDAP_CONSTRAINT_VIOLATION: return {{"Error: SPN violates Active Directory constraint."}, 57};
    case LDAP_REFERRAL:
      return {{"Error: Unexpected referral response. This is usually caused by a erroneous",
               "replication object in Active Directory.  Please check the zone container",
               "for replication errors"},
              172};
    case LDAP_CONNECT_ERROR:
      TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::ERROR, "Error: (LDAP) %s", err.c_str());
      return {{"Unexpected LDAP Connection Error. Please check connectivity to the Domain Controller.",
               "Also, check /var/log/messages for any additional details.", "Error: (LDAP) " + err},
              58};
    default:
      TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::ERROR, "Error: (LDAP) %s", err.c_str());
      return {{"Unexpected LDAP Error " + err}, 6};
  }
}

Report KerberosReport(const torvic::Ktmanage& kt, int code) {
  switch (code) {
    case KRB5KDC_ERR_CLIENT_REVOKED: return {{"Error: User account has been disabled"}, 20};
    case KRB5_REALM_UNKNOWN:
      return {{F("Error: cannot locate a domain controller for the specified domain %s", kt.getDomain()),
               "Check that the domain name is correct and that DNS resolution is correctly ",
               F("configured on your machine. Use 'linkstat --diag %s'  to diagnose this problem.",
                 kt.getDomain())},
              173};
    case KRB5KDC_ERR_ETYPE_NOSUPP: return {{"Error: Encryption type is not supported"}, 156};
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_PREAUTH_FAILED: return {{"Error: Invalid user or password"}, 19};
    case KRB5KRB_AP_ERR_SKEW:
      return {{"Error: Clock skew too great between this machine and the domain controller.",
               "Please enable NTP or synchronize this system's time to the domain controller"},
              28};
    case KRB5KDC_ERR_CLIENT_NOTYET:
      return {{"Error: Client credentials not yet valid since they were issued in the future.",
               "Please insure your domain controllers have synchronized clock."},
              30};
    case KRB5KRB_AP_ERR_TKT_NYV:
      return {{"Error: Service ticket not yet valid since they were issued in the future.",
               "Please insure your domain controllers have synchronized clock."},
              31};
    case KRB5KDC_ERR_KEY_EXP: return {{F("Error: %s's password has expired.", kt.getUser())}, 24};
    case KRB5KDC_ERR_TGT_REVOKED:
      return {{"Error: Principal's TGT revoked by Domain Controller while getting service ticket.",
               "If machine is located in RODC site and principal has password caching enabled, ",
               "please run kinit to re-request TGT or specify -I to allow prompting for user's password"},
              56};
    default: {
      const std::string msg = KerbMessage(code, "");
      TORVIC_LOG(torvic::getLogger(kCliLogger), torvic::Logger::ERROR, "Error: (Kerberos) %s", msg.c_str());
      return {{"Error: Unexpected Kerberos Error: " + msg, F(" for user '%s'.", kt.getUser()),
               "Also, check /var/log/messages or quorvane logs for any additional details."},
              6};
    }
  }
}

}  // namespace

int ReportCommandFailure(const torvic::Ktmanage& kt) {
  Report r;
  bool restore = true;
  try {
    throw;
  } catch (const torvic::DNSUnavailableException&) {
    r = {{"Error: DNS Server failed to response within the preset response time. DNS server may be down.",
          "If you are on slow networks or the DNS servers are unstable, ",
          "please configure the DNS response time to a larger number."},
         16};
  } catch (const torvic::BadDataException& e) {
    r = {{std::string("Error: ") + e.what()}, 6};
  } catch (const KtmanageException& e) {
    r = KtmanageReport(kt, e.rc(), e.what());
  } catch (const BaseException& e) {
    restore = e.rc() != 1039;
    r = BaseReport(kt, e.rc(), e.what());
  } catch (const LDAPException& e) {
    r = LdapReport(kt, e.rc());
  } catch (const KerberosException& e) {
    r = KerberosReport(kt, e.rc());
  } catch (const torvic::Base_Exception& e) {
    if (static_cast<uint32_t>(e.rc()) == 0xC0000044u)
      r = {{"Error: The current user has reached the number of computers which may be ",
            "added to the domain.  Please use a different user name, or have the Active ",
            "Directory administrator grant further access rights."},
           39};
    else
      r = {{e.what()}, 6};
  } catch (const std::exception& e) {
    r = {{e.what()}, 6};
  } catch (...) {
    r = {{"Internal error.  Unexpected exception type"}, 6};
  }
  if (restore) RestoreKeyTab(kt);
  for (const std::string& line : r.lines) Say(line);
  return r.status;
}

}  // namespace ktmanage
