#include "daemons/idlinkd/requests/krb5_cli_requests.h"

#include <string>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client.h"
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

// The password operation of 1401 to 1403 (PasswordValidator::doPassword)
// and its reply; null pointers are fields the type has not.
void doPassword(RequestContext& c, const std::string* user, const Shredder* newPassword,
                const Shredder* oldPassword, const std::string* admin,
                const Shredder* adminPassword, const std::string* ccache, bool createCCache) {
  SysStatusMap status;
  try {
    c.conn.passwords().doPassword(c.type, user, newPassword, oldPassword, admin, adminPassword,
                                  ccache, createCCache);
    c.reply.writeInt32(0);
  } catch (const TORVICException& e) {
    status.mapException(e, std::string());
    c.reply.writeInt32(status.getVResult());
    if (status.getVResult() == VALIDATION_FAILED) {
      c.reply.writeInt32(status.getECode());
      c.reply.writeString(status.getECodeString());
    }
  }
}

// The validation result of a failed validation (1400): the reason where the
// directory or the KDC gave one (a wrong name or password, a disabled or
// expired account or password, a refused host or right), else 9. The reply
// carries no error code, so the reason cannot be told later.
struct FailureRow {
  bool kerberos;  // a KerberosException's code, else a BaseException's
  int code;
  int32_t result;
};
const FailureRow kFailureRows[] = {
    {true, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, 1},
    {true, KRB5KDC_ERR_PREAUTH_FAILED, 2},
    {true, KRB5KRB_AP_ERR_BAD_INTEGRITY, 2},
    {true, KRB5KDC_ERR_CLIENT_REVOKED, 3},
    {true, KRB5KDC_ERR_KEY_EXP, 4},
    {false, BE_INVALID_USER, 1},
    {false, BE_INVALID_PASSWORD, 2},
    {false, BE_ACCOUNT_DISABLED, 3},
    {false, BE_PASSWORD_EXPIRED, 4},
    {false, BE_ACCOUNT_EXPIRED, 7},
    {false, BE_WORKSTATION_DENIED, 8},
    {false, BE_PERMISSION, 10},
};

int32_t ValidationFailure(const TORVICException& e) {
  bool kerberos = dynamic_cast<const KerberosException*>(&e) != nullptr;
  bool base = !kerberos && dynamic_cast<const BaseException*>(&e) != nullptr;
  for (const FailureRow& row : kFailureRows) {
    if (row.code == e.rc() && ((row.kerberos && kerberos) || (!row.kerberos && base)))
      return row.result;
  }
  return VALIDATION_FAILED;
}

}  // namespace

std::vector<RequestRow> Krb5RequestRows() { return {{200, doKRB5ServiceNameToPrincipal}}; }

std::vector<RequestRow> CliRequestRows() {
  return {
      {1400, doCLIValidatePlainTextUser},
      {kSetPassword, doCLISetPassword},
      {kSetPasswordKrb5, doCLISetPasswordKrb5},
      {kChangePassword, doCLIChangePassword},
  };
}

void doKRB5ServiceNameToPrincipal(RequestContext& c) {
  std::string host = c.request.readString();
  std::string service = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "hostname = '%s'", Shown(host).c_str());
  TORVIC_LOG(Log(), Logger::DEBUG, "service = '%s'", Shown(service).c_str());
  std::string principal = c.conn.domains().getServicePrincipal(service + "/" + zolt::lower(host));
  if (principal.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unable to get canonical SPN.");
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "Canonical SPN is '%s'", principal.c_str());
  }
  c.reply.writeString(principal);
}

void doCLIValidatePlainTextUser(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder password;
  c.request.readProtectedString(password);
  bool createCache = c.request.readBool();
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLIValidatePlain=%s createKrb5Cache=%s",
             Shown(user).c_str(), createCache ? "true" : "false");
  try {
    if (c.agent == nullptr) {
      throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__,
                          "BaseException");
    }
    KerberosContextAutoPtr krb(CloneKerberosContext(c.agent->getKerberosContext()));
    KerberosCredentials creds(krb);
    c.conn.passwords().validatePlainTextUser(user, password, &creds, createCache, 0);
    c.reply.writeInt32(0);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Password validation of %s failed: %s", Shown(user).c_str(),
               e.what());
    c.reply.writeInt32(ValidationFailure(e));
  }
}

void doCLISetPassword(RequestContext& c) {
  std::string target = c.request.readString();
  Shredder newPassword, adminPassword;
  c.request.readProtectedString(newPassword);
  std::string admin = c.request.readString();
  c.request.readProtectedString(adminPassword);
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLISetPassword %s as %s", Shown(target).c_str(),
             Shown(admin).c_str());
  doPassword(c, &target, &newPassword, nullptr, &admin, &adminPassword, nullptr, false);
}

void doCLISetPasswordKrb5(RequestContext& c) {
  std::string target = c.request.readString();
  Shredder newPassword;
  c.request.readProtectedString(newPassword);
  uid_t uid = 0;
  if (!c.client.uidGid(&uid, nullptr)) {
    c.reply.writeInt32(kNoPeerIdentity);
    return;
  }
  KerberosContext ctx;
  std::string ccache = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(ctx.get(), uid);
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient2::doCLISetPasswordKrb5 %s using %s",
             Shown(target).c_str(), ccache.c_str());
  doPassword(c, &target, &newPassword, nullptr, nullptr, nullptr, &ccache, false);
}

void doCLIChangePassword(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder newPassword, oldPassword;
  c.request.readProtectedString(newPassword);
  c.request.readProtectedString(oldPassword);
  bool createCache = c.request.readBool();
  TORVIC_LOG(getDiagLogger(idlinkd::LOG_CLIENT2), Logger::DIAG,
             "IPCClient2::doCLIChangePassword %s", Shown(user).c_str());
  doPassword(c, &user, &newPassword, &oldPassword, nullptr, nullptr, nullptr, createCache);
}

}  // namespace torvic
