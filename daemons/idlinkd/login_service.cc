#include "daemons/idlinkd/login_service.h"

#include <pwd.h>

#include <memory>
#include <string>

#include "daemons/idlinkd/front/peer_identity.h"
#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/objects/legacy_passwd.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_path.h"

namespace torvic {
namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT); }

// The uid of a Unix user name: the local account first (read from the
// passwd file itself, never through the name service, which would ask this
// daemon), then the domain's.
bool UidOfUser(const std::string& user, uid_t* uid) {
  struct passwd pw;
  char buf[4096];
  if (FindLegacyPasswdByName(user.c_str(), &pw, buf, sizeof buf) == 0) {
    *uid = pw.pw_uid;
    return true;
  }
  ADObject obj = UserObjectHelper::GetObjectHelper()->findUserByUnixName(user, COPS_DEFAULTS);
  if (obj.isNull() || obj.isNegative() || !obj.attributeExists(TORVIC_UID, true)) return false;
  *uid = obj.getUInt(TORVIC_UID, 0);
  return true;
}

// A user name that can name a file of its own in a timestamp directory:
// not empty, no "/" anywhere, not "." or "..".
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

[[noreturn]] void Refuse(const char* what) {
  throw BaseException(BE_PERMISSION, what, __FILE__, __LINE__, "BaseException");
}

}  // namespace

void LoginService::createCredCache(const std::string& user, KerberosCredentials& creds) {
  createCredCache(user, &creds);
}

void LoginService::createCredCache(const std::string& user, krb5_creds* creds) {
  try {
    std::shared_ptr<const ZoneSchema> schema =
        ZoneHierarchy::GetZoneHierarchy()->getSchema(1, nullptr);
    if (!schema->supportsUnixObjects()) {
      TORVIC_LOG(Log(), Logger::TRACE,
                 "Skipping credential cache creation for %s because schema %s does not support "
                 "Unix objects",
                 user.c_str(), schema->getName().c_str());
      return;
    }
    ADObject obj = UserObjectHelper::GetObjectHelper()->findUserByName(user, COPS_REFRESH_RONLY,
                                                                       false, true);
    if (obj.isNull() || obj.isNegative()) {
      throw BaseException(BE_INVALID_USER, "User has no Unix attributes?", __FILE__, __LINE__,
                          "BaseException");
    }
    if (!obj.attributeExists(TORVIC_UID, true)) {
      throw BaseException(BE_INVALID_USER, "Failed to get UID for user.", __FILE__, __LINE__,
                          "BaseException");
    }
    uid_t uid = obj.getUInt(TORVIC_UID, 0);
    if (!obj.attributeExists(TORVIC_GID, true)) {
      throw BaseException(BE_INVALID_USER, "Failed to get GID for user.", __FILE__, __LINE__,
                          "BaseException");
    }
    gid_t gid = obj.getUInt(TORVIC_GID, 0);
    // The agent's context is shared by every thread; this request works on
    // a clone of its own, freed on every path.
    ADAgent* agent = agent_ != nullptr ? agent_ : ADAgent::GetADAgent(false, false);
    KerberosContextAutoPtr ctx(agent->getKerberosContext().clone());
    std::string name = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(ctx, uid);
    // Written to a private file renamed into place, owned by the user, mode 0600.
    agent->updateUserCCache(user, creds, uid, gid, name);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Failed to create credentials cache for '%s': %s",
               user.c_str(), e.what());
  }
}

CheckedCCache LoginService::checkCredsOwnership(const std::string* ccache, uid_t uid,
                                                gid_t gid) {
  if (ccache == nullptr) {
    throw KerberosException(BE_PERMISSION, "no credential cache named", __FILE__, __LINE__,
                            "KerberosException");
  }
  return Krb5CredentialsCache::OpenOwned(*ccache, uid, gid);
}

void LoginService::userLogin(const std::string& user) {
  Properties& p = Props();
  if (p.getBool(PN::GP_ALL_DISABLED, false) || p.getBool(PN::GP_USER_DISABLED, true)) return;
  GroupPolicyProcessor* gpp = GroupPolicyProcessor::GetGPP();
  if (!p.getBool(PN::GP_MACHINE_DISABLED, false) && !gpp->isMachinePolicyReady()) {
    throw GPException(-1, "Machine policy is not ready.", __FILE__, __LINE__, "GPException");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "adding user %s's policy.", user.c_str());
  gpp->addUserPolicyByUnixName(user, GP::LOGIN);
}

void LoginService::userLogout(const std::string& user, const std::string& app,
                           const std::string& ccache, int uid, int gid) {
  // Only root or the user concerned may end the user's session; who asks is
  // told by the socket, never by the request.
  if (!peer_.known) Refuse("client unauthenticated");
  uid_t peerUid = peer_.uid;
  if (peerUid != 0) {
    uid_t named = 0;
    if (static_cast<uid_t>(uid) != peerUid || !UidOfUser(user, &named) || named != peerUid) {
      TORVIC_LOG(Log(), Logger::WARN, "logout of user %s refused for uid %u", user.c_str(),
                 static_cast<unsigned>(peerUid));
      Refuse("Permission denied");
    }
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "user %s just logged out.", user.c_str());

  Properties& p = Props();
  bool cleanSudo = p.getBool(PN::CLEAN_SUDO_CACHE, false);
  bool cleanRolerun = p.getBool(PN::CLEAN_ROLERUN_CACHE, false);
  if (cleanSudo || cleanRolerun) {
    // Any other name would reach outside the timestamp directory, or name
    // the directory itself.
    if (!IsPlainFileName(user)) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "User name contains relative path. Skip cleaning up sudo/rolerun passwd "
                 "timestamp cache for user %s",
                 user.c_str());
      cleanSudo = cleanRolerun = false;
    }
  }
  if (cleanSudo) {
    std::string path = p.getProperty(PN::SUDO_TIMESTAMPDIR, SUDO_TIMESTAMP_DIR) + "/" + user;
    Path::remove(Path(path), true);
    TORVIC_LOG(Log(), Logger::DEBUG, "removed sudo passwd timestamp cache %s for user %s",
               path.c_str(), user.c_str());
  }
  if (cleanRolerun) {
    std::string path = p.getProperty(PN::ROLERUN_TIMESTAMPDIR, ROLERUN_TIMESTAMP_DIR) + "/" + user;
    Path::remove(Path(path), true);
    TORVIC_LOG(Log(), Logger::DEBUG, "removed rolerun passwd timestamp cache %s for user %s",
               path.c_str(), user.c_str());
  }

  bool clean;
  bool global = true;
  std::string appKey = std::string(PN::KRB5CC_CLEAN_PAM) + "." + app;
  if (!app.empty() && !p.getProperty(appKey).empty()) {
    clean = p.getBool(appKey, true);
    global = false;
  } else {
    clean = p.getBool(PN::KRB5CC_CLEAN_PAM, true);
  }
  if (!clean) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "userLogout: defer credential cache cleanup to background task: user=%s app=%s "
               "krb5CCache=%s global=%s",
               user.c_str(), app.c_str(), ccache.c_str(), global ? "true" : "false");
    return;
  }
  // No name is no cache: the library would take the process's own default.
  if (ccache.empty()) return;
  try {
    Krb5CredentialsCache::GetCCache()->clearOwnedCCache(user, ccache, static_cast<uid_t>(uid),
                                                        static_cast<gid_t>(gid));
  } catch (const KerberosException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Problem checking Kerberos credential cache ownership: %s",
               e.what());
  }
}

}  // namespace torvic
