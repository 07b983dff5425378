// The client API's NTLM requests: the server side in one connection (906
// the challenge, 907 its validation) or by handle on any connection of the
// same uid (925, 926), the client-side messages (911 NEGOTIATE; 912, 919,
// 937 AUTHENTICATE) and a plain-text password checked by a whole exchange
// with the domain (913, 920, 938).
//
// Every read is inside the guarded block, so a malformed request is answered
// with its mapped error. A refused NTLM status reaches the bundle as the
// code of an NTLMException (907, 926) or SMBException (913, 920, 938), error
// system 3. Options bit 0x100 runs the account checks first. Passwords,
// keys and responses are never logged.
#include <stdlib.h>

#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_QUIL); }

constexpr MsgType kMakeAuthenticate2 = 919, kMakeAuthenticate3 = 937;
constexpr MsgType kPlainText2 = 920, kPlainText3 = 938;
constexpr unsigned kCheckAccount = 0x100;
constexpr unsigned kAllChecks = 0xFFFFFFFF;
constexpr int kDefaultNtlmVersion = 2;

std::string ReadBlobText(RequestMsg& request) {
  unsigned char* blob = nullptr;
  uint32_t length = 0;
  request.readBlob(&blob, &length);
  std::string text;
  if (blob != nullptr) text.assign(reinterpret_cast<const char*>(blob), length);
  free(blob);
  return text;
}

void WriteBlobText(ReplyMsg& reply, const std::string& text) {
  reply.writeBlob(text.data(), static_cast<uint32_t>(text.size()));
}

// The client fields of 912 and 913 and their later forms: the NTLM version
// and LM-response choice (the settings, or the request's for `ownVersion`),
// flags, domain, workstation, user and password (`protectedForm`: as a
// protected string).
struct ClientFields {
  int version = Props().getInt(PN::NTLM_VERSION, kDefaultNtlmVersion);
  bool sendLm = Props().getBool(PN::NTLM_SEND_LM_RESPONSE, false);
  uint32_t flags = 0;
  std::string domain, workstation, user;
  Shredder password;

  ClientFields(RequestMsg& request, bool ownVersion, bool protectedForm) {
    if (ownVersion) {
      version = request.readInt32();
      sendLm = request.readBool();
    }
    flags = request.readUInt32();
    domain = request.readString();
    workstation = request.readString();
    user = request.readString();
    ReadQuilPassword(request, protectedForm, password);
  }
};

// The bundle, then (asked for and without error) the object, censored for
// a client other than root.
void WriteBundleAndObject(RequestContext& c, SysStatusMap& status, bool returnObject,
                          ADObject& object) {
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS || !returnObject) return;
  if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
  writeADObject(object, c.reply);
}

// "DOMAIN\user" for the account checks.
std::string NameOf(const std::string& user, const std::string& domain) {
  return domain.empty() ? user : domain + "\\" + user;
}

// The authenticated client's uid (BaseException BE_PERMISSION without one).
uid_t NtlmClientUid(const ClientIdentity& client) {
  uid_t uid = 0;
  if (!client.uidGid(&uid, nullptr)) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "%s", "client unauthenticated");
  }
  return uid;
}

// 907 (the connection's exchange) or 926 (the handle's); writes the reply.
void ValidateNtlm(RequestContext& c, bool byHandle) {
  SysStatusMap status;
  ADObject object;
  bool returnObject = false;
  try {
    std::string message = ReadBlobText(c.request);
    uint32_t handle = byHandle ? c.request.readUInt32() : 0;
    returnObject = c.request.readBool();
    uint32_t options = c.request.readUInt32(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               byHandle ? "doQUILAuthValidateNtlmUser2: retObj=%d options=%u"
                        : "doQUILAuthValidateNtlmUser: retObj=%d options=%u",
               returnObject ? 1 : 0, options);
    const uid_t uid = byHandle ? NtlmClientUid(c.client) : 0;
    std::string user, domain;
    if ((options & kCheckAccount) != 0) {
      uint32_t parsed = byHandle ? c.conn.ntlm().parseNtlmUser2(message, uid, handle, user, domain)
                                 : c.conn.ntlm().parseNtlmUser(message, user, domain);
      if (parsed != 0) {
        TORVIC_THROW(NTLMException, static_cast<int>(parsed), "%s", "Parse Ntlm User failed");
      }
      validateAccount(NameOf(user, domain), options, kAllChecks, status);
    }
    if (status.getQhnCode() == qhn::QHN_SUCCESS) {
      Shredder2 key;
      uint32_t validated =
          byHandle ? c.conn.ntlm().validateNtlmUser2(message, uid, handle, user, domain, key)
                   : c.conn.ntlm().validateNtlmUser(message, user, domain, key);
      if (validated != 0) {
        TORVIC_THROW(NTLMException, static_cast<int>(validated), "%s",
                     "Validate Ntlm User failed");
      }
      object = NtlmUserObject(user, domain);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM validation failed: %s", e.what());
    status.mapException(e, "");
  }
  WriteBundleAndObject(c, status, returnObject, object);
}

}  // namespace

std::vector<RequestRow> QuilNtlmRequestRows() {
  return {
      {906, doQUILAuthGetNtlmChallenge},
      {907, doQUILAuthValidateNtlmUser},
      {911, doQUILAuthMakeNtlmNegotiate},
      {912, doQUILAuthMakeNtlmAuthenticate},
      {913, doQUILAuthValidateNtlmPlainTextUser},
      {kMakeAuthenticate2, doQUILAuthMakeNtlmAuthenticate},
      {kPlainText2, doQUILAuthValidateNtlmPlainTextUser},
      {925, doQUILAuthGetNtlmChallenge2},
      {926, doQUILAuthValidateNtlmUser2},
      {kMakeAuthenticate3, doQUILAuthMakeNtlmAuthenticate},
      {kPlainText3, doQUILAuthValidateNtlmPlainTextUser},
  };
}

void doQUILAuthGetNtlmChallenge(RequestContext& c) {
  SysStatusMap status;
  std::string challenge;
  try {
    challenge = c.conn.ntlm().getNtlmChallenge(ReadBlobText(c.request));
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM challenge failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(c.reply, challenge);
}

void doQUILAuthGetNtlmChallenge2(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILAuthGetNtlmChallenge2");
  SysStatusMap status;
  std::string challenge;
  uint32_t handle = 0;
  try {
    std::string domain = ReadBlobText(c.request);
    challenge = c.conn.ntlm().getNtlmChallenge2(domain, NtlmClientUid(c.client), handle);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM challenge failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS) return;
  WriteBlobText(c.reply, challenge);
  c.reply.writeUInt32(handle);
}

void doQUILAuthValidateNtlmUser(RequestContext& c) { ValidateNtlm(c, false); }

void doQUILAuthValidateNtlmUser2(RequestContext& c) { ValidateNtlm(c, true); }

void doQUILAuthMakeNtlmNegotiate(RequestContext& c) {
  SysStatusMap status;
  std::string message;
  try {
    uint32_t flags = c.request.readUInt32();
    std::string domain = c.request.readString();
    std::string workstation = c.request.readString();
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthMakeNtlmNegotiate ntlmFlags=%x wkStnDomain=%s wkStnName=%s", flags, Printable(domain).c_str(), Printable(workstation).c_str());
    c.conn.ntlm().makeNtlmNegotiate(flags, domain, workstation, message);
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(c.reply, message);
}

void doQUILAuthMakeNtlmAuthenticate(RequestContext& c) {
  SysStatusMap status;
  std::string message;
  try {
    ClientFields f(c.request, c.type == kMakeAuthenticate2 || c.type == kMakeAuthenticate3,
                   c.type == kMakeAuthenticate3);
    std::string challenge = ReadBlobText(c.request);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthMakeNtlmAuthenticate version=%d sendLMResponse=%d ntlmFlags=%x "
               "wkStnDomain=%s wkStnName=%s user=%s",
               f.version, f.sendLm ? 1 : 0, f.flags, Printable(f.domain).c_str(),
               Printable(f.workstation).c_str(), Printable(f.user).c_str());
    c.conn.ntlm().makeNtlmAuthenticate(f.version, f.sendLm, f.flags, f.domain, f.workstation,
                                       f.user, f.password, challenge, message);
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(c.reply, message);
}

void doQUILAuthValidateNtlmPlainTextUser(RequestContext& c) {
  SysStatusMap status;
  ADObject object;
  bool returnObject = false;
  try {
    std::string server = c.request.readString();
    ClientFields f(c.request, c.type == kPlainText2 || c.type == kPlainText3,
                   c.type == kPlainText3);
    returnObject = c.request.readBool();
    uint32_t options = c.request.readUInt32(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthValidateNtlmPlainTextUser server=%s version=%d sndLMResponse=%d "
               "ntlmFlags=%x domain=%s wkStnName=%s user=%s retObj=%d",
               Printable(server).c_str(), f.version, f.sendLm ? 1 : 0, f.flags,
               Printable(f.domain).c_str(), Printable(f.workstation).c_str(),
               Printable(f.user).c_str(), returnObject ? 1 : 0);
    if ((options & kCheckAccount) != 0) {
      validateAccount(NameOf(f.user, f.domain), options, kAllChecks, status);
    }
    if (status.getQhnCode() == qhn::QHN_SUCCESS) {
      Shredder2 key;
      uint32_t validated =
          c.conn.ntlm().validateNtlmPlainTextUser(server, f.version, f.sendLm, f.flags, f.domain,
                                                  f.workstation, f.user, f.password, key, 0);
      if (validated != 0) {
        TORVIC_THROW(SMBException, static_cast<int>(validated), "%s",
                     "Validate Ntlm Plain Text failed");
      }
      object = NtlmUserObject(f.user, f.domain);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM plain-text validation failed: %s", e.what());
    status.mapException(e, "");
  }
  WriteBundleAndObject(c, status, returnObject, object);
}

}  // namespace torvic
