// Password change and set on behalf of a connection's client: the user's own
// change, an administrator's set, and a set with the credentials of a
// credential cache that the client owns.
#include <stdio.h>
#include <string.h>

#include <string>

#include "daemons/idlinkd/daemon_paths.h"
#include "daemons/idlinkd/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5_password.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/object_helpers.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT); }

// Longest user name and password accepted.
constexpr size_t kMaxName = 256;
constexpr size_t kMaxPassword = 256;

[[noreturn]] void Bad(int code, const char* what) {
  throw BaseException(code, what, __FILE__, __LINE__, "BaseException");
}

bool HasControl(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return true;
  }
  return false;
}

void CheckName(const std::string* name) {
  if (name == nullptr || name->empty() || name->size() > kMaxName ||
      HasControl(name->data(), name->size())) {
    Bad(BE_INVALID_USER, "Invalid user name");
  }
}

void CheckPassword(const Shredder* pw) {
  if (pw == nullptr || pw->empty() || pw->size() > kMaxPassword) {
    Bad(BE_INVALID_PASSWORD, "Invalid password");
  }
}

// "alice" in the joined realm; a name that carries its realm stays as it is.
std::string PrincipalOf(ADAgent* agent, const std::string& name) {
  if (name.find('@') != std::string::npos || agent == nullptr) return name;
  return name + "@" + agent->config().realm();
}

}  // namespace

void IPCClient::doPassword(unsigned op, const std::string* user, const Shredder* newPassword,
                           const Shredder* oldPassword, const std::string* admin,
                           const Shredder* adminPassword, const std::string* ccache,
                           bool createCCache) {
  CheckName(user);
  CheckPassword(newPassword);
  KerberosContext ctx;
  KerberosCredentials creds(ctx.get());
  std::string principal = PrincipalOf(agent_, *user);
  bool called = false;
  switch (op) {
    case 7:
    case 1403:
      CheckPassword(oldPassword);
      ChangePassword(ctx.get(), principal, *oldPassword, *newPassword, &creds);
      if (createCCache && creds->client != nullptr) createCredCache(*user, creds);
      called = true;
      break;
    case 8:
    case 1401:
      CheckName(admin);
      CheckPassword(adminPassword);
      SetPassword(ctx.get(), principal, *newPassword, PrincipalOf(agent_, *admin), *adminPassword);
      called = true;
      break;
    case 9:
    case 1402: {
      if (ccache == nullptr) Bad(BE_PERMISSION, "no credential cache named");
      checkCreds(ccache);
      KerberosCCache cc(ctx.get());
      krb5_error_code rc = krb5_cc_resolve(ctx.get(), ccache->c_str(), &cc);
      if (rc != 0) {
        char text[512];
        const char* msg = krb5_get_error_message(ctx.get(), rc);
        snprintf(text, sizeof text, "%s:%s", "resolve cache", msg);
        krb5_free_error_message(ctx.get(), msg);
        throw KerberosException(rc, text, __FILE__, __LINE__, "KerberosException");
      }
      cc.okToFree();
      SetPassword(ctx.get(), principal, *newPassword, cc);
      called = true;
      break;
    }
    default:
      break;
  }
  // The directory has the new password; what follows keeps the local view
  // in step and is only logged when it fails.
  ADObject obj;
  if (called) {
    try {
      // The fresh copy keeps the user's saved ticket and offline state.
      obj = UserObjectHelper::GetObjectHelper()->findUserByName(*user, COPS_REFRESH, true);
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Unable to save new password hash or save the new user info to cache file for "
                 "'%s': %s",
                 user->c_str(), e.what());
      return;
    }
  }
  if (obj.isNull() || obj.isNegative()) {
    Bad(BE_INVALID_USER, "User deleted while changing password");
  }
  try {
    passwordChanged(obj, *newPassword);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN,
               "Unable to save new password hash or save the new user info to cache file for "
               "'%s': %s",
               user->c_str(), e.what());
  }
}

// Keeps the offline password hash and the saved service ticket in step with
// the directory and writes the user back without losing the keys its
// look-ups use.
void IPCClient::passwordChanged(ADObject& user, const Shredder& newPassword) {
  savePwdHash(user, newPassword);
  if (!user.getString(TORVIC_USER_SERVICE_TICKET, "").empty()) {
    try {
      if (agent_ == nullptr) Bad(BE_NOT_JOINED, "No directory agent");
      user[TORVIC_USER_SERVICE_TICKET] = agent_->getUserServiceTicket(user);
      user[TORVIC_USER_SALT] = agent_->getUserKDCSalt(user);
      if (user.attributeExists(AD_USN_CHANGED, false)) {
        user[TORVIC_USER_SERVICE_TICKET_USN] = user.getString(AD_USN_CHANGED, "");
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Unable to refresh user service ticket for '%s': %s",
                 user.getString(AD_USERNAME, "").c_str(), e.what());
      // The saved ticket opens the old password: it must not outlive it.
      user.erase(TORVIC_USER_SERVICE_TICKET);
      user.erase(TORVIC_USER_SALT);
      user.erase(TORVIC_USER_SERVICE_TICKET_USN);
    }
  }
  StoreUser(dcCache_, user);
}

}  // namespace torvic
