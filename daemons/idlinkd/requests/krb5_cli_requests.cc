#include "daemons/idlinkd/requests/krb5_cli_requests.h"

#include <string>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client2.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/password_validator.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

constexpr MsgType kSetPassword = 1401, kSetPasswordKrb5 = 1402, kChangePassword = 1403;
// 1402 without a known peer.
constexpr int32_t kNoPeerIdentity = VALIDATION_NO_PRIVILEGE;

std::string Shown(const std::string& name) { return Printable(name); }

}  // namespace

RequestTable Krb5RequestTable() {
  return RequestTable({
      {200, &IPCClient2::doKRB5ServiceNameToPrincipal, ROW_ANY_PEER, nullptr},
  });
}

RequestTable CliRequestTable() {
  return RequestTable({
      {1400, &IPCClient2::doCLIValidatePlainTextUser, ROW_ANY_PEER, nullptr},
      {kSetPassword, &IPCClient2::doCLISetPassword, ROW_ANY_PEER, nullptr},
      {kSetPasswordKrb5, &IPCClient2::doCLISetPasswordKrb5, ROW_ANY_PEER, nullptr},
      {kChangePassword, &IPCClient2::doCLIChangePassword, ROW_ANY_PEER, nullptr},
  });
}

void IPCClient2::doKRB5ServiceNameToPrincipal(RequestMsg& request, ReplyMsg& reply) {
  std::string host = request.readString();
  std::string service = request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "hostname = '%s'", Shown(host).c_str());
  TORVIC_LOG(Log(), Logger::DEBUG, "service = '%s'", Shown(service).c_str());
  std::string principal = domains().getServicePrincipal(service + "/" + zolt::lower(host));
  if (principal.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unable to get canonical SPN.");
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "Canonical SPN is '%s'", principal.c_str());
  }
  reply.writeString(principal);
}

void IPCClient2::doCLIValidatePlainTextUser(RequestMsg& request, ReplyMsg& reply) {
  std::string user = request.readString();
  Shredder password;
  request.readProtectedString(password);
  bool createCache = request.readBool();
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLIValidatePlain=%s createKrb5Cache=%s",
             Shown(user).c_str(), createCache ? "true" : "false");
  try {
    if (agent_ == nullptr) {
      throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__,
                          "BaseException");
    }
    KerberosContextAutoPtr krb(CloneKerberosContext(agent_->getKerberosContext()));
    KerberosCredentials creds(krb);
    passwords().validatePlainTextUser(user, password, &creds, createCache, 0);
    reply.writeInt32(0);
  } catch (const TORVICException& e) {
    SysStatusMap status;
    status.mapException(e, std::string());
    reply.writeInt32(status.getVResult());
  }
}

void IPCClient2::doPassword(MsgType type, const std::string* user, const Shredder* newPassword,
                            const Shredder* oldPassword, const std::string* admin,
                            const Shredder* adminPassword, const std::string* ccache,
                            bool createCCache, ReplyMsg& reply) {
  SysStatusMap status;
  try {
    passwords().doPassword(type, user, newPassword, oldPassword, admin, adminPassword, ccache,
                           createCCache);
    reply.writeInt32(0);
  } catch (const TORVICException& e) {
    status.mapException(e, std::string());
    reply.writeInt32(status.getVResult());
    if (status.getVResult() == VALIDATION_FAILED) {
      reply.writeInt32(status.getECode());
      reply.writeString(status.getECodeString());
    }
  }
}

void IPCClient2::doCLISetPassword(RequestMsg& request, ReplyMsg& reply) {
  std::string target = request.readString();
  Shredder newPassword, adminPassword;
  request.readProtectedString(newPassword);
  std::string admin = request.readString();
  request.readProtectedString(adminPassword);
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLISetPassword %s as %s", Shown(target).c_str(),
             Shown(admin).c_str());
  doPassword(kSetPassword, &target, &newPassword, nullptr, &admin, &adminPassword, nullptr, false,
             reply);
}

void IPCClient2::doCLISetPasswordKrb5(RequestMsg& request, ReplyMsg& reply) {
  std::string target = request.readString();
  Shredder newPassword;
  request.readProtectedString(newPassword);
  uid_t uid = 0;
  if (!getClientUidGid(&uid, nullptr)) {
    reply.writeInt32(kNoPeerIdentity);
    return;
  }
  KerberosContext ctx;
  std::string ccache = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(ctx.get(), uid);
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLISetPasswordKrb5 %s using %s",
             Shown(target).c_str(), ccache.c_str());
  doPassword(kSetPasswordKrb5, &target, &newPassword, nullptr, nullptr, nullptr, &ccache, false,
             reply);
}

void IPCClient2::doCLIChangePassword(RequestMsg& request, ReplyMsg& reply) {
  std::string user = request.readString();
  Shredder newPassword, oldPassword;
  request.readProtectedString(newPassword);
  request.readProtectedString(oldPassword);
  bool createCache = request.readBool();
  TORVIC_LOG(getDiagLogger(idlinkd::LOG_CLIENT2), Logger::DIAG,
             "IPCClient2::doCLIChangePassword %s", Shown(user).c_str());
  doPassword(kChangePassword, &user, &newPassword, &oldPassword, nullptr, nullptr, nullptr,
             createCache, reply);
}

}  // namespace torvic
