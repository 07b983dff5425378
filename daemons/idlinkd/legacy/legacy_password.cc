// The legacy password and account requests: a user's password changed or
// set (7, 8, 9), the last computer password change (50), a service
// principal's canonical name (20), the computer's own password (29), and
// the account requests this daemon does not do (18, 19, 30, 31).
#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/password_validator.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

namespace {

// The shared password operation `op`: `first` is the old password of 7
// (then `second` the new one), the new one of 8 and 9. Validation result 0,
// else the refusal's mapped status block ("Password Operation").
void Password(LegacyRequest& r, unsigned op, const std::string& user, const Shredder& first,
              const Shredder* second, const std::string* admin, const Shredder* adminPassword,
              const std::string* ccache, bool createCache) {
  try {
    // The shared operation takes the new password first.
    const Shredder* newPassword = second != nullptr ? second : &first;
    const Shredder* oldPassword = second != nullptr ? &first : nullptr;
    r.conn.passwords().doPassword(op, &user, newPassword, oldPassword, admin, adminPassword, ccache,
                                  createCache);
    SetResults(r, VALIDATION_SUCCESS);
  } catch (const TORVICException& e) {
    SetErrorReply(r, e, "Password Operation", std::string());
  }
}

void NotImplemented(LegacyRequest& r, const char* text) {
  TORVIC_LOG(LegacyLog(), Logger::ERROR, "%s", text);
  SetOpFailure(r, QHN_ERR_NONE, 0, "Not implemented");
}

}  // namespace

void LegacyChangePassword(LegacyRequest& r) {
  std::string user = r.in.getString();
  Shredder oldPassword(r.in.getString());
  Shredder newPassword(r.in.getString());
  bool createCache = r.in.getInt() != 0;
  TORVIC_LOG(getLogger(idlinkd::LOG_CLIENT1, true), Logger::DIAG, "doChangePassword %s",
             user.c_str());
  Password(r, 7, user, oldPassword, &newPassword, nullptr, nullptr, nullptr, createCache);
}

void LegacySetPassword(LegacyRequest& r) {
  std::string user = r.in.getString();
  Shredder newPassword(r.in.getString());
  std::string admin = r.in.getString();
  Shredder adminPassword(r.in.getString());
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "doSetPassword %s as %s", user.c_str(), admin.c_str());
  Password(r, 8, user, newPassword, nullptr, &admin, &adminPassword, nullptr, false);
}

void LegacySetPasswordKrb5(LegacyRequest& r) {
  std::string user = r.in.getString();
  Shredder newPassword(r.in.getString());
  // The cache of the connection's uid; the shared operation checks that
  // the peer owns it.
  std::string ccache;
  {
    KerberosContext krb;
    ccache = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(
        krb.get(), r.isAuthenticated() ? r.peer.uid : 0);
  }
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "doSetPasswordKrb5 %s using %s", user.c_str(),
             ccache.c_str());
  Password(r, 9, user, newPassword, nullptr, nullptr, nullptr, &ccache, false);
}

void LegacyGetPwdChangeStatus(LegacyRequest& r) {
  AnswerAgentText(r, [](ADAgent& a) { return a.pwdChangeStatus(); }, "doGetPwdChangeStatus %s",
                  "doGetPwdChangeStatus failed: %s", "Get Password Change Status");
}

void LegacyGetServicePrincipal(LegacyRequest& r) {
  std::string spn = r.in.getString();
  std::string canonical = r.conn.domains().getServicePrincipal(spn);
  if (canonical.empty()) {
    SetOpFailure(r, QHN_ERR_NONE, 0, "Unable to canonicalize supplied spn");
    return;
  }
  SetOpSuccess(r);
  r.out += canonical;
}

void LegacySetMachinePassword(LegacyRequest& r) {
  std::string account = r.in.getString();
  Shredder password(r.in.getString());
  std::string altUser = r.in.getString();
  Shredder altPassword(r.in.getString());
  try {
    if (!altUser.empty() && !altPassword.empty()) {
      SetOpFailure(r, QHN_ERR_NONE, 0, "Alternate accounts currently not supported.");
      r.out += 1;
      r.out += std::string("doSetMachinePassword: Alternate credentials currently not supported.");
      return;
    }
    if (!r.isSuperUser()) {
      TORVIC_LOG(LegacyLog(), Logger::DEBUG,
                 "doSetMachinePassword denied: client unknown or lacks privilege");
      SetNoPrivilege(r);
      return;
    }
    if (!account.empty()) {
      SetOpFailure(r, QHN_ERR_NONE, 0, "Alternate accounts currently not supported.");
      r.out += std::string("doSetMachinePassword: Alternate accounts currently not supported.");
      return;
    }
    AgentServices& services = AgentServices::Get();
    services.changePassword(&r.agent(), password, true);
    try {
      services.findComputer(&r.agent(), COPS_REFRESH);
    } catch (const TORVICException& e) {
      TORVIC_LOG(LegacyLog(), Logger::WARN,
                 "Can't find machine object after successful password change: %s", e.what());
    }
    SetOpSuccess(r);
    r.out += std::string("Machine password changed.");
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::ERROR,
               "doSetMachinePassword: Failed to set machine account password: %s", e.what());
    SetErrorReply(r, e, "Set Machine Password", std::string());
  }
}

void LegacyNewUser(LegacyRequest& r) { NotImplemented(r, "doNewUser: Not implemented"); }

void LegacyNewUserKrb5(LegacyRequest& r) { NotImplemented(r, "doNewUserKrb5: Not implemented"); }

void LegacyAddMachineAccount(LegacyRequest& r) {
  NotImplemented(r, "doAddMachineAccount: Not implemented yet!");
}

void LegacyAddServicePrincipal(LegacyRequest& r) {
  NotImplemented(r, "doAddServicePrincipal: Not implemented yet!");
}

}  // namespace torvic
