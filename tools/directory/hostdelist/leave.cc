#include "tools/directory/hostdelist/leave.h"

#include <krb5/krb5.h>
#include <ldap.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/protected_credential.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/time_sync.h"
#include "platform/libulmo/zone/host_scripts.h"
#include "tools/directory/hostdelist/messages.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::Logger;

const char kNscdScript[] = "/usr/share/ostrel/bin/nscdrestart.sh";
const char kMachineCCache[] = "/etc/krb5/krb5.ccache";
const char kProxyCredential[] = "httpproxy";
constexpr int kInsufficientAccess = 27;

torvic::LoggerPtr Log() { return HostdelistLog(); }
void Err(const std::string& line) { SayError(line); }
void Out(const std::string& line) { SayOut(line); }
// Progress: logged at DIAG, printed only with -V.
void Progress(const HostdelistOptions& o, const char* line) { SayVerbose(o.verbose, line, Logger::DIAG); }

template <class T>
const T* As(const std::exception& e) {
  return dynamic_cast<const T*>(&e);
}

int ClassId(const std::exception& e) {
  const TORVICException* t = As<TORVICException>(e);
  return t == nullptr ? ECID_UNKNOWN : t->classID();
}

int Code(const std::exception& e) {
  const TORVICException* t = As<TORVICException>(e);
  return t == nullptr ? 0 : t->rc();
}

bool IsCode(const std::exception& e, std::initializer_list<int> codes) {
  for (int c : codes)
    if (Code(e) == c) return true;
  return false;
}

// One row of the failure table: which failures it takes (given the result
// so far) and what it prints and gives.
struct Failure {
  std::function<bool(const std::exception&, int result)> takes;
  std::function<int(const std::exception&, const HostdelistOptions&, int* refused)> handle;
};

// Prints the lines and gives `code`.
std::function<int(const std::exception&, const HostdelistOptions&, int*)> Lines(
    int code, std::function<std::vector<std::string>(const std::exception&, const HostdelistOptions&)> lines) {
  return [code, lines](const std::exception& e, const HostdelistOptions& o, int*) {
    for (const std::string& l : lines(e, o)) Err(l);
    return code;
  };
}

std::function<std::vector<std::string>(const std::exception&, const HostdelistOptions&)> Text(std::string line) {
  return [line](const std::exception&, const HostdelistOptions&) { return std::vector<std::string>{line}; };
}

const char* Action(const HostdelistOptions& o) { return o.remove ? "delete" : "disable"; }

std::string Fill(const char* format, const std::string& value) {
  char buf[2048];
  snprintf(buf, sizeof buf, format, value.c_str());
  return buf;
}

const std::vector<Failure>& FailureTable() {
  static const std::vector<Failure> table = {
      {[](const std::exception& e, int) { return ClassId(e) == ECID_EXT_SCHEMA && Code(e) == 1; },
       Lines(kInsufficientAccess,
             [](const std::exception&, const HostdelistOptions& o) {
               return std::vector<std::string>{
                   Fill("Error: - Either '%s' does not have sufficient permissions to leave", o.user),
                   Fill("or this computer was not joined by '%s'", o.user),
                   "In order to leave, you must have Domain Administrator or machine's owner privileges."};
             })},
      {[](const std::exception& e, int) { return ClassId(e) == ECID_EXT_SCHEMA; },
       Lines(6, [](const std::exception&, const HostdelistOptions&) { return std::vector<std::string>{}; })},
      {[](const std::exception& e, int) { return ClassId(e) == ECID_FIPS_NON_COMPLIANT; },
       Lines(158,
             [](const std::exception& e, const HostdelistOptions&) {
               return std::vector<std::string>{
                   Fill("Error: failed to leave domain.\n%s\nPlease disable FIPS mode by setting "
                        "\"fips.mode.enable:false\"in /etc/ostrel/ostrel.conf, and run hostdelist again.",
                        e.what())};
             })},
      {[](const std::exception& e, int) {
         return As<BaseException>(e) != nullptr && IsCode(e, {BE_INVALID_USER, BE_BAD_DATA, BE_INVALID_PASSWORD});
       },
       Lines(19, Text("Error: Invalid user or password"))},
      {[](const std::exception& e, int) { return As<BaseException>(e) != nullptr && Code(e) == BE_NOT_JOINED; },
       Lines(10, Text("Error: this computer is not joined to a domain"))},
      {[](const std::exception& e, int result) { return As<BaseException>(e) != nullptr && result == 0; },
       Lines(158,
             [](const std::exception& e, const HostdelistOptions&) {
               return std::vector<std::string>{Fill("Error failed to leave domain. %s", e.what())};
             })},
      // The directory refused to change the account. Without -C the host
      // still leaves locally; the run records the refusal, not a success.
      {[](const std::exception& e, int) {
         return As<LDAPException>(e) != nullptr && Code(e) == LDAP_INSUFFICIENT_ACCESS;
       },
       [](const std::exception&, const HostdelistOptions& o, int* refused) {
         Err(Fill("Error: you do not have permission to %s the machine account.", Action(o)));
         if (o.noConf) return kInsufficientAccess;
         Err("Now removing local configuration.");
         Err(Fill("Please advise the administrator of the failure to %s the machine account.", Action(o)));
         if (refused != nullptr) *refused = kInsufficientAccess;
         return 0;
       }},
      {[](const std::exception& e, int) {
         return As<LDAPException>(e) != nullptr && IsCode(e, {LDAP_SERVER_DOWN, LDAP_CONNECT_ERROR});
       },
       [](const std::exception&, const HostdelistOptions&, int*) {
         Err("Error: Unable to connect to domain controller.");
         Err("Failed to leave domain.");
         return 58;
       }},
      {[](const std::exception& e, int) { return As<LDAPException>(e) != nullptr; },
       Lines(6,
             [](const std::exception& e, const HostdelistOptions&) {
               return std::vector<std::string>{Fill("Error: (LDAP) %s", ldap_err2string(Code(e)))};
             })},
      {[](const std::exception& e, int) {
         return As<KerberosException>(e) != nullptr && Code(e) == KRB5KDC_ERR_ETYPE_NOSUPP;
       },
       Lines(19, Text("Error: Invalid user or password"))},
      {[](const std::exception& e, int) {
         return As<KerberosException>(e) != nullptr && Code(e) == KRB5KRB_AP_ERR_TKT_NYV;
       },
       Lines(159, Text("Error: Time is unsynchronized between Domain controllers."))},
      {[](const std::exception& e, int) {
         return As<KerberosException>(e) != nullptr && Code(e) == KRB5KDC_ERR_KEY_EXP;
       },
       Lines(24,
             [](const std::exception&, const HostdelistOptions& o) {
               return std::vector<std::string>{Fill("Error: %s's password has expired.", o.user)};
             })},
      {[](const std::exception& e, int) {
         return As<KerberosException>(e) != nullptr && Code(e) == KRB5KRB_AP_ERR_SKEW;
       },
       Lines(28, Text("Error: Clock skew too great between this machine and the domain controller. Please "
                      "enable NTP or synchronize this system's time to the domain controller"))},
      {[](const std::exception& e, int) { return As<KerberosException>(e) != nullptr; },
       Lines(6,
             [](const std::exception& e, const HostdelistOptions&) {
               return std::vector<std::string>{KerbMessage(Code(e), "Error: (kerberos) ")};
             })},
      {[](const std::exception&, int) { return true; },
       Lines(158,
             [](const std::exception& e, const HostdelistOptions&) {
               return std::vector<std::string>{Fill("Error: failed to leave the domain. %s", e.what())};
             })},
  };
  return table;
}

}  // namespace

int leave(HostdelistOptions& o, std::string domain, int* refused) {
  if (refused != nullptr) *refused = 0;
  int result = 0;
  try {
    Progress(o, "Leaving domain");
    if (o.setTime) {
      try {
        // No site recorded: any controller of the domain serves.
        const std::string site = torvic::GetSetting(torvic::SETTING_MACHINE_SITE, "");
        Progress(o, "Setting time");
        // Through the one clock seam: zolt::SetHostTime.
        torvic::domainSetTime(domain, site);
      } catch (const std::exception&) {
        TORVIC_LOG(Log(), Logger::INFO, "Could not set time -- leave may fail");
        fprintf(stderr, "Could not set time -- leave may fail\n");
      }
    }
    HostdelistDomain(o);
    if (torvic::RunConfigScript(kNscdScript, "restart", false) < 0)
      Out("unable to exec nscd restart script.");

    KerberosContext context;
    KerberosCCache cache(context.get());
    const std::string name = torvic::Props().getProperty(torvic::PN::KRB5_CCACHE_FILE_NAME, kMachineCCache);
    result = krb5_cc_resolve(context.get(), name.c_str(), &cache);
    // Destroyed, not closed, when the holder goes, whatever follows.
    cache.okToDestroy();
    try {
      torvic::ProtectedCredential proxy(kProxyCredential);
      proxy.cleanup();
    } catch (const torvic::IOException& e) {
      char line[256];
      snprintf(line, sizeof line, "Failed to cleanup proxy credential, errno = %d.", e.rc());
      Out(line);
    }
    Out("Left domain.");
    return result;
  } catch (const std::exception& e) {
    for (const Failure& f : FailureTable())
      if (f.takes(e, result)) return f.handle(e, o, refused);
  }
  return result;
}
