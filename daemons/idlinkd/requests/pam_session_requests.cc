#include "daemons/idlinkd/requests/pam_session_requests.h"

#include <list>
#include <string>
#include <utility>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "daemons/idlinkd/requests/zone_requests.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/home_dir.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_PAM); }

const char kDefaultSkeleton[] = "/etc/skel";

std::string Shown(const std::string& name) { return Printable(name); }

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

[[noreturn]] void NoSuchUser(const std::string& user) {
  Fail(BE_INVALID_USER, "No such unix user '" + Shown(user) + "'");
}

// The directory user of a Unix name, or null.
ADObject FindUser(const std::string& user, bool unixOnly) {
  ADObject object =
      UserObjectHelper::GetObjectHelper()->findUserByName(user, COPS_DEFAULTS, false, unixOnly);
  return object.isNull() || object.isNegative() ? ADObject() : object;
}

}  // namespace

std::vector<RequestRow> PamSessionRequestRows() {
  return {
      {709, doPAMGetSessionEnv},
      {710, doPAMCreateHomeDirectory},
      {711, doPAMUserLoggedIn},
      {712, doPAMUserLoggedOut},
      {714, doPAMGetNetworkStatus},
      {716, doPAMIsMachinePolicyReady},
      {718, doPAMUserLoggedOut2},
  };
}

void doPAMGetSessionEnv(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting environment variables for user '%s'", shown.c_str());
  std::list<std::pair<std::string, std::string>> env;
  if (c.client.isRoot()) {
    getSessionEnv(c.agent, user, env);
    TORVIC_LOG(Log(), Logger::DEBUG, "Completed request for environment variables for user '%s'",
               shown.c_str());
    for (const auto& kv : env) {
      TORVIC_LOG(Log(), Logger::DEBUG, "%s = '%s'", kv.first.c_str(), kv.second.c_str());
    }
  }
  c.reply.writeKeyValuePairs(env);
}

namespace {

// The HomeDirectoryReply for `user`; BaseException for an unknown user or
// a client that is neither root nor the user.
int createHomeDirectory(const ClientIdentity& client, const std::string& user) {
  TorvicContext context;
  if (!context.getUser(user, COPS_DEFAULTS)) NoSuchUser(user);
  int uid = -1, gid = -1;
  context.getUidGid(&uid, &gid);
  if (!client.is(static_cast<uid_t>(uid)) && !client.isRoot()) {
    Fail(0, "Client is not authorized for this operation");
  }
  std::string home = context.getHomeDir();
  std::string upn = context.getUPN();
  std::string winName = context.getWinKrbName();
  if (!Props().getBool(PN::PAM_HOMEDIR_CREATE, true)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Create home directory option is disabled");
    return HOMEDIR_DISABLED;
  }
  std::string skeleton = Props().getProperty(PN::PAM_SKEL_DIR, kDefaultSkeleton);
  int rc = InitHomeDir(user, home, skeleton, upn, winName, static_cast<uid_t>(uid),
                       static_cast<gid_t>(gid), false);
  if (rc == HOME_CREATED) return HOMEDIR_CREATED;
  return rc == HOME_UNSAFE ? HOMEDIR_REFUSED : HOMEDIR_OTHER;
}

}  // namespace

void doPAMCreateHomeDirectory(RequestContext& c) {
  std::string user = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Creating home directory for user '%s'", Shown(user).c_str());
  int32_t result;
  try {
    result = createHomeDirectory(c.client, user);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to create home directory for user %s: %s",
               Shown(user).c_str(), e.what());
    result = HOMEDIR_REFUSED;
  }
  c.reply.writeInt32(result);
}

void doPAMUserLoggedIn(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' has logged in", shown.c_str());
  if (!c.client.isRoot()) {
    c.reply.writeInt32(0);
    return;
  }
  int32_t result = 0;
  try {
    ADObject object = FindUser(user, true);
    if (!object.isNull()) {
      c.conn.logins().userLogin(object.getString(TORVIC_USERNAME, ""));
    } else if (!TorvicContext::GetMappedUser(user).empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is a mapped user", shown.c_str());
    } else {
      NoSuchUser(user);
    }
  } catch (const AlreadyException& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Problem processing logged in user %s: %s", shown.c_str(),
               e.what());
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Problem processing logged in user %s: %s", shown.c_str(),
               e.what());
    if (Props().getBool(PN::GP_USER_IGNORE_ERRORS, true)) {
      TORVIC_LOG(Log(), Logger::INFO, "Ignoring processing problem for user %s", shown.c_str());
    } else {
      result = -1;
    }
  }
  c.reply.writeInt32(result);
}

namespace {

// The logout bookkeeping of a user, for root or the user only; failures
// are logged, never thrown.
void pamUserLoggedOut(RequestContext& c, const std::string& user, const std::string& application,
                      const std::string& ccache) {
  const std::string shown = Shown(user);
  int uid = 0, gid = 0;
  try {
    ADObject object = FindUser(user, false);
    if (object.isNull() || !object.attributeExists(TORVIC_USERNAME, true)) {
      TorvicContext context;
      context.getUser(user, COPS_DEFAULTS);
      if (!context.isUserMapped()) NoSuchUser(user);
      context.getUidGid(&uid, &gid);
    } else {
      uid = static_cast<int>(object.getUInt(TORVIC_UID, 0));
      gid = static_cast<int>(object.getUInt(TORVIC_GID, 0));
    }
    if (!c.client.is(static_cast<uid_t>(uid)) && !c.client.isRoot()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Ignoring user logout for user '%s': uid %ld is not allowed to perform this "
                 "operation",
                 shown.c_str(), static_cast<long>(uid));
      return;
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Ignoring user logout for user '%s': %s", shown.c_str(),
               e.what());
    return;
  }
  try {
    c.conn.logins().userLogout(user, application, ccache, uid, gid);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Problem processing logged out user %s: %s", shown.c_str(),
               e.what());
  }
}

}  // namespace

void doPAMUserLoggedOut(RequestContext& c) {
  std::string user = c.request.readString();
  std::string ccache;
  try {
    ccache = c.request.readString();
  } catch (const EndOfFileException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "No krb5cc name in env");
  }
  pamUserLoggedOut(c, user, std::string(), ccache);
}

void doPAMUserLoggedOut2(RequestContext& c) {
  std::string user = c.request.readString();
  std::string application = c.request.readString();
  std::string ccache = c.request.readString();
  pamUserLoggedOut(c, user, application, ccache);
}

void doPAMGetNetworkStatus(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doPAMGetNetworkStatus");
  c.reply.writeInt32(c.conn.health().getNetworkStatus());
}

void doPAMIsMachinePolicyReady(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doPAMIsMachinePolicyReady");
  bool ready = true;
  try {
    ready = GroupPolicyProcessor::GetGPP()->isMachinePolicyReady();
  } catch (const GPException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMIsMachinePolicyReady: %s", e.what());
    ready = true;
  }
  c.reply.writeBool(ready);
}

}  // namespace torvic
