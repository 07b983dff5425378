// The client API's credential checks: the account checks alone (918), a
// directory user's plain-text password (904, 936), a password of an account
// this system does not own (932, 935), and a Kerberos service request that a
// server received (905). The NTLM types are in api_ntlm_requests.cc.
//
// Passwords are read into Shredder objects and never logged. A failed check
// of 932/935 goes to "audit" with the client's uid.
#include <stdlib.h>

#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/password_validator.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/krb5/kerberos_user.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_QUIL); }
LoggerPtr Diag() { return getLogger(std::string("diag.") + idlinkd::LOG_CLIENT2_QUIL); }
LoggerPtr Audit() { return getLogger(idlinkd::LOG_AUDIT); }

constexpr MsgType kPlainText2 = 936, kNonQhn2 = 935;
constexpr unsigned kCheckAccount = 0x100;
constexpr unsigned kCreateCache = 0x200;
constexpr unsigned kModeFromUser = 0x1000;
constexpr unsigned kAllChecks = 0xFFFFFFFF;
// Read the cache only, and without its age limit.
constexpr uint32_t kCachedCopy = 65;

// The validation mode from the user's cached object: the directory when
// the copy has expired (its life, or a cache expiry since it was stored) or
// the user prefers the directory, else the cache first; 0 (as configured)
// for a user not found.
int ModeOfUser(const std::string& user) {
  const CacheOps ops(kCachedCopy);
  ADObject o = UserObjectHelper::GetObjectHelper()->findUserByName(user, ops, false, false);
  if (o.isNull() || o.isNegative()) return 0;
  if (ObjectHelper::expired(o, ops)) return 1;
  return o.getBool(TORVIC_PREFER_AD_LOGIN, false) ? 1 : 2;
}

}  // namespace

void ReadQuilPassword(RequestMsg& request, bool protectedForm, Shredder& out) {
  if (protectedForm) {
    request.readProtectedString(out);
  } else {
    request.readPassword(out);
  }
}

std::vector<RequestRow> QuilAuthRequestRows() {
  return {
      {904, doQUILAuthValidatePlainTextUser},
      {905, doQUILAuthValidateKerberosUser},
      {918, doQUILAuthValidateAccount},
      {932, doQUILAuthValidatePlainTextUserNonQHN},
      {kNonQhn2, doQUILAuthValidatePlainTextUserNonQHN},
      {kPlainText2, doQUILAuthValidatePlainTextUser},
  };
}

void doQUILAuthValidateAccount(RequestContext& c) {
  std::string name = c.request.readString();
  uint32_t checks = c.request.readUInt32();
  uint32_t options = c.request.readUInt32();
  TORVIC_LOG(Diag(), Logger::DIAG, "doQUILAuthValidateAccount: name=%s flags=%x options=%u",
             Printable(name).c_str(), checks, options);
  SysStatusMap status;
  validateAccount(name, options, checks, status);
  quilErrBundleWrite(c, status);
}

void doQUILAuthValidatePlainTextUser(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder password;
  ReadQuilPassword(c.request, c.type == kPlainText2, password);
  bool returnObject = c.request.readBool();
  uint32_t options = c.request.readUInt32(true);
  TORVIC_LOG(Diag(), Logger::DIAG, "doQUILAuthValidatePlainTextUser: user=%s retObj=%d options=%x",
             Printable(user).c_str(), returnObject ? 1 : 0, options);
  SysStatusMap status;
  ADObject object;
  try {
    int mode = 0;
    if ((options & kModeFromUser) != 0) {
      mode = ModeOfUser(user);
      TORVIC_LOG(Log(), Logger::DEBUG, "authMode: %d", mode);
    }
    if ((options & kCheckAccount) != 0) validateAccount(user, options, kAllChecks, status);
    if (status.getQhnCode() == qhn::QHN_SUCCESS) {
      KerberosContextAutoPtr krb(CloneKerberosContext(ClientAgent(c.agent).getKerberosContext()));
      KerberosCredentials creds(krb);
      object = c.conn.passwords().validatePlainTextUser(user, password, &creds,
                                                        (options & kCreateCache) != 0, mode);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Password validation of %s failed: %s",
               Printable(user).c_str(), e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS || !returnObject) return;
  if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
  writeADObject(object, c.reply);
}

void doQUILAuthValidatePlainTextUserNonQHN(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder password;
  ReadQuilPassword(c.request, c.type == kNonQhn2, password);
  uint32_t options = c.request.readUInt32(true);
  TORVIC_LOG(Diag(), Logger::DIAG, "doQUILAuthValidatePlainTextUserNonQHN2: user=%s options=%x",
             Printable(user).c_str(), options);
  SysStatusMap status;
  try {
    c.conn.passwords().validatePlainTextUserNonQHN(user, password);
  } catch (const TORVICException& e) {
    uid_t uid = static_cast<uid_t>(-1);
    c.client.uidGid(&uid, nullptr);
    TORVIC_LOG(Audit(), Logger::WARN, "Local password check of '%s' for client uid %d failed: %s",
               Printable(user).c_str(), static_cast<int>(uid), e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
}

void doQUILAuthValidateKerberosUser(RequestContext& c) {
  SysStatusMap status;
  ADObject object;
  bool returnObject = false;
  try {
    std::string data;
    {
      unsigned char* blob = nullptr;
      uint32_t length = 0;
      c.request.readBlob(&blob, &length);
      if (blob != nullptr) data.assign(reinterpret_cast<const char*>(blob), length);
      free(blob);
    }
    std::string service = c.request.readString();
    returnObject = c.request.readBool();
    uint32_t options = c.request.readUInt32(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthValidateKerberosUser: serviceName=%s retObj=%d options=%u",
               service.c_str(), returnObject ? 1 : 0, options);
    object = getKerberosUser(ClientAgent(c.agent), data, service);
    if ((options & kCheckAccount) != 0) {
      if ((options & QUIL_OPT_UNIX_ONLY) != 0 && !object.attributeExists(TORVIC_UNIXNAME, true)) {
        TORVIC_THROW(BaseException, BE_NOT_FOUND, "User is not a zone enabled user");
      }
      validateAccount(object, status, kAllChecks);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Kerberos validation failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS || !returnObject) return;
  if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
  writeADObject(object, c.reply);
}

}  // namespace torvic
