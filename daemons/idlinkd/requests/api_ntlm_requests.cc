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

#include "daemons/idlinkd/front/ipc_client2.h"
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
void WriteBundleAndObject(IPCClient2& client, SysStatusMap& status, bool returnObject,
                          ADObject& object, ReplyMsg& reply) {
  client.quilErrBundleWrite(reply, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS || !returnObject) return;
  if (!client.isClientRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
  IPCClient2::writeADObject(object, reply);
}

// "DOMAIN\user" for the account checks.
std::string NameOf(const std::string& user, const std::string& domain) {
  return domain.empty() ? user : domain + "\\" + user;
}

}  // namespace

void AddQuilNtlmRows(RequestTable& table) {
  auto authenticate = [](MsgType type) {
    return [type](IPCClient2& c, RequestMsg& q, ReplyMsg& r) {
      c.doQUILAuthMakeNtlmAuthenticate(type, q, r);
    };
  };
  auto plain = [](MsgType type) {
    return [type](IPCClient2& c, RequestMsg& q, ReplyMsg& r) {
      c.doQUILAuthValidateNtlmPlainTextUser(type, q, r);
    };
  };
  table.add({906, &IPCClient2::doQUILAuthGetNtlmChallenge, ROW_ANY_PEER, nullptr});
  table.add({907, &IPCClient2::doQUILAuthValidateNtlmUser, ROW_ANY_PEER, nullptr});
  table.add({911, &IPCClient2::doQUILAuthMakeNtlmNegotiate, ROW_ANY_PEER, nullptr});
  table.add({912, authenticate(912), ROW_ANY_PEER, nullptr});
  table.add({913, plain(913), ROW_ANY_PEER, nullptr});
  table.add({kMakeAuthenticate2, authenticate(kMakeAuthenticate2), ROW_ANY_PEER, nullptr});
  table.add({kPlainText2, plain(kPlainText2), ROW_ANY_PEER, nullptr});
  table.add({925, &IPCClient2::doQUILAuthGetNtlmChallenge2, ROW_ANY_PEER, nullptr});
  table.add({926, &IPCClient2::doQUILAuthValidateNtlmUser2, ROW_ANY_PEER, nullptr});
  table.add({kMakeAuthenticate3, authenticate(kMakeAuthenticate3), ROW_ANY_PEER, nullptr});
  table.add({kPlainText3, plain(kPlainText3), ROW_ANY_PEER, nullptr});
}

uid_t IPCClient2::ntlmClientUid() {
  uid_t uid = 0;
  if (!getClientUidGid(&uid, nullptr)) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "%s", "client unauthenticated");
  }
  return uid;
}

void IPCClient2::doQUILAuthGetNtlmChallenge(RequestMsg& request, ReplyMsg& reply) {
  SysStatusMap status;
  std::string challenge;
  try {
    challenge = ntlm().getNtlmChallenge(ReadBlobText(request));
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM challenge failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(reply, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(reply, challenge);
}

void IPCClient2::doQUILAuthGetNtlmChallenge2(RequestMsg& request, ReplyMsg& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILAuthGetNtlmChallenge2");
  SysStatusMap status;
  std::string challenge;
  uint32_t handle = 0;
  try {
    std::string domain = ReadBlobText(request);
    challenge = ntlm().getNtlmChallenge2(domain, ntlmClientUid(), handle);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM challenge failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(reply, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS) return;
  WriteBlobText(reply, challenge);
  reply.writeUInt32(handle);
}

void IPCClient2::doQUILAuthValidateNtlmUser(RequestMsg& request, ReplyMsg& reply) {
  validateNtlm(false, request, reply);
}

void IPCClient2::doQUILAuthValidateNtlmUser2(RequestMsg& request, ReplyMsg& reply) {
  validateNtlm(true, request, reply);
}

void IPCClient2::validateNtlm(bool byHandle, RequestMsg& request, ReplyMsg& reply) {
  SysStatusMap status;
  ADObject object;
  bool returnObject = false;
  try {
    std::string message = ReadBlobText(request);
    uint32_t handle = byHandle ? request.readUInt32() : 0;
    returnObject = request.readBool();
    uint32_t options = request.readUInt32(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               byHandle ? "doQUILAuthValidateNtlmUser2: retObj=%d options=%u"
                        : "doQUILAuthValidateNtlmUser: retObj=%d options=%u",
               returnObject ? 1 : 0, options);
    const uid_t uid = byHandle ? ntlmClientUid() : 0;
    std::string user, domain;
    if ((options & kCheckAccount) != 0) {
      uint32_t parsed = byHandle ? ntlm().parseNtlmUser2(message, uid, handle, user, domain)
                                 : ntlm().parseNtlmUser(message, user, domain);
      if (parsed != 0) {
        TORVIC_THROW(NTLMException, static_cast<int>(parsed), "%s", "Parse Ntlm User failed");
      }
      validateAccount(NameOf(user, domain), options, kAllChecks, status);
    }
    if (status.getQhnCode() == qhn::QHN_SUCCESS) {
      Shredder2 key;
      uint32_t validated = byHandle
                               ? ntlm().validateNtlmUser2(message, uid, handle, user, domain, key)
                               : ntlm().validateNtlmUser(message, user, domain, key);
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
  WriteBundleAndObject(*this, status, returnObject, object, reply);
}

void IPCClient2::doQUILAuthMakeNtlmNegotiate(RequestMsg& request, ReplyMsg& reply) {
  SysStatusMap status;
  std::string message;
  try {
    uint32_t flags = request.readUInt32();
    std::string domain = request.readString();
    std::string workstation = request.readString();
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthMakeNtlmNegotiate ntlmFlags=%x wkStnDomain=%s wkStnName=%s", flags, Printable(domain).c_str(), Printable(workstation).c_str());
    ntlm().makeNtlmNegotiate(flags, domain, workstation, message);
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(reply, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(reply, message);
}

void IPCClient2::doQUILAuthMakeNtlmAuthenticate(MsgType type, RequestMsg& request,
                                                ReplyMsg& reply) {
  SysStatusMap status;
  std::string message;
  try {
    ClientFields c(request, type == kMakeAuthenticate2 || type == kMakeAuthenticate3,
                   type == kMakeAuthenticate3);
    std::string challenge = ReadBlobText(request);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthMakeNtlmAuthenticate version=%d sendLMResponse=%d ntlmFlags=%x "
               "wkStnDomain=%s wkStnName=%s user=%s",
               c.version, c.sendLm ? 1 : 0, c.flags, Printable(c.domain).c_str(),
               Printable(c.workstation).c_str(), Printable(c.user).c_str());
    ntlm().makeNtlmAuthenticate(c.version, c.sendLm, c.flags, c.domain, c.workstation, c.user,
                                c.password, challenge, message);
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(reply, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) WriteBlobText(reply, message);
}

void IPCClient2::doQUILAuthValidateNtlmPlainTextUser(MsgType type, RequestMsg& request,
                                                     ReplyMsg& reply) {
  SysStatusMap status;
  ADObject object;
  bool returnObject = false;
  try {
    std::string server = request.readString();
    ClientFields c(request, type == kPlainText2 || type == kPlainText3, type == kPlainText3);
    returnObject = request.readBool();
    uint32_t options = request.readUInt32(true);
    TORVIC_LOG(Log(), Logger::DEBUG,
               "doQUILAuthValidateNtlmPlainTextUser server=%s version=%d sndLMResponse=%d "
               "ntlmFlags=%x domain=%s wkStnName=%s user=%s retObj=%d",
               Printable(server).c_str(), c.version, c.sendLm ? 1 : 0, c.flags,
               Printable(c.domain).c_str(), Printable(c.workstation).c_str(),
               Printable(c.user).c_str(), returnObject ? 1 : 0);
    if ((options & kCheckAccount) != 0) {
      validateAccount(NameOf(c.user, c.domain), options, kAllChecks, status);
    }
    if (status.getQhnCode() == qhn::QHN_SUCCESS) {
      Shredder2 key;
      uint32_t validated =
          ntlm().validateNtlmPlainTextUser(server, c.version, c.sendLm, c.flags, c.domain,
                                           c.workstation, c.user, c.password, key, 0);
      if (validated != 0) {
        TORVIC_THROW(SMBException, static_cast<int>(validated), "%s",
                     "Validate Ntlm Plain Text failed");
      }
      object = NtlmUserObject(c.user, c.domain);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM plain-text validation failed: %s", e.what());
    status.mapException(e, "");
  }
  WriteBundleAndObject(*this, status, returnObject, object, reply);
}

}  // namespace torvic
