#include "daemons/idlinkd/requests/vni_util.h"

#include <pwd.h>

#include <string>

#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "authz/brulo/brulo_reader.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/vn_presence.h"
#include "platform/libulmo/objects/legacy_passwd.h"
#include "ravlo/conf_edit.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ulmo/ad_names.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("daemon.vni.util"); }

constexpr size_t kPasswdBuffer = 1024;

}  // namespace

bool IsVNConfigured(bool force) { return ravlo::IsVNConfigured(force); }

bool IsVNConfiguredInConfigLine(const std::string& stanza) {
  return ravlo::ProcessNSSLine(stanza, "passwd:", ravlo::NSS_SOURCE);
}

int GetVNStatus(const std::string& stanza) {
  bool running = IsAuditsvcdRunning();
  TORVIC_LOG(Log(), Logger::DEBUG, "VN daemon is %srunning.", running ? "" : "not ");
  if (running) {
    bool configured = stanza.empty() ? IsVNConfigured(false) : IsVNConfiguredInConfigLine(stanza);
    if (configured) {
      TORVIC_LOG(Log(), Logger::DEBUG, "VN is configured in NSS.");
      return 1;
    }
    if (!VNSupportsAuditRequired()) return 1;
    TORVIC_LOG(Log(), Logger::DEBUG, "VN supports AuditRequired but it is not configured in NSS.");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "VN status is unknown.");
  return 0;
}

bool GetSysRights(std::string user, unsigned int& rights) {
  rights = 0;
  const std::string shown = Printable(user);
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    bool fromRules = false;
    if (!context.isTorvicUser()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "'%s' is not an AD user", shown.c_str());
      struct passwd pw;
      char buf[kPasswdBuffer];
      if (FindLegacyPasswdByName(user.c_str(), &pw, buf, sizeof buf) != 0) {
        TORVIC_LOG(Log(), Logger::DEBUG, "'%s' is not a local user", shown.c_str());
        return false;
      }
      brulo::BruloReader::GetSysRights(user, std::to_string(pw.pw_uid), std::to_string(pw.pw_gid),
                                       rights, fromRules, false);
      return true;
    }
    ADObject object = context.getUserPtr();
    brulo::BruloReader::GetSysRights(object, rights, fromRules, false);
    return true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Cannot determine rights for user '%s': %s", shown.c_str(),
               e.what());
    return false;
  }
}

bool GetAuditLevel(std::string user, unsigned int& level) {
  unsigned int rights = 0;
  bool ok = GetSysRights(std::move(user), rights);
  level = brulo::GetAuditLevelFromSysRights(rights);
  return ok;
}

}  // namespace torvic
