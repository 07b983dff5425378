#include "daemons/idlinkd/front/ipc_client2.h"

#include <errno.h>
#include <pthread.h>

#include <algorithm>
#include <list>
#include <memory>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/audit_requests.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "daemons/idlinkd/requests/krb5_cli_requests.h"
#include "daemons/idlinkd/requests/nss_requests.h"
#include "daemons/idlinkd/requests/pam_requests.h"
#include "daemons/idlinkd/requests/zone_requests.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/session_server.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/user_name.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

constexpr int kDefaultTimeout = 30;
// The status that refuses a request of a row's checks.
constexpr int32_t kRefused = 2;

[[noreturn]] void Fail(int status, const char* text) {
  throw BaseException(status, text, __FILE__, __LINE__, "BaseException");
}

int Seconds(const char* key) {
  long t = Props().getTime(key, 's', kDefaultTimeout);
  if (t <= 0) return kDefaultTimeout;
  return t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t);
}

// Forwarded log records: neither their execution nor their completion is
// logged.
bool IsLogForward(MsgType type) {
  return type == MSG_CONTROL_LOG || type == MSG_CONTROL_LOG2;
}

}  // namespace

IPCClient2::IPCClient2(int fd, SessionServerData* session, MaxWaitMutex* mutex, ADAgent* agent,
                       TorvicCache* gcCache, TorvicCache* dcCache, IPCServer* server,
                       const PeerIdentity* peer)
    : IPCClient(fd, mutex, agent, gcCache, dcCache, server, peer),
      session_(session),
      table_(GetMsgTable()) {}

IPCClient2::~IPCClient2() { SessionServerClose(session_); }

size_t IPCClient2::messageSize(const unsigned char* data, size_t have) {
  size_t total = 0;
  return SessionRequestSize(session_, data, have, &total) == 0 ? total : 0;
}

MsgData* IPCClient2::receive(int timeout, MsgStatus* status) {
  RequestReader::Result r = RequestReader::COMPLETE;
  if (!input_.complete()) r = input_.readWithin(fd_, framing(), MessageTimeout());
  MsgData* msg = nullptr;
  switch (r) {
    case RequestReader::COMPLETE:
      msg = SessionRecvBuffered(fd_, session_, input_.data(), input_.size(), timeout, status);
      break;
    case RequestReader::MORE: *status = SESS_TIMEOUT; break;
    case RequestReader::CLOSED: *status = SESS_CLOSED; break;
    case RequestReader::REFUSED: *status = SESS_BAD_LENGTH; break;
    default: *status = SESS_SOCKET_ERROR; break;
  }
  input_.clear();
  // The peer's answer to the challenge is read by the server's loop like a
  // request, and is due within the receive time-out.
  if (*status == SESS_AUTH_PENDING) input_.setDeadline(zolt::Now() + timeout);
  return msg;
}

MsgStatus IPCClient2::send(MsgData* reply, int timeout) {
  unsigned char* data = nullptr;
  size_t length = 0;
  MsgStatus st = SessionServerPrepareReply(session_, reply, &data, &length);
  if (st != 0) return st;
  if (SendWithin(fd_, data, length, timeout) == 0) return 0;
  if (errno == ETIMEDOUT) return SESS_TIMEOUT;
  return errno == EPIPE || errno == ECONNRESET ? SESS_CLOSED : SESS_SOCKET_ERROR;
}

bool IPCClient2::processRequest() {
  int recvTimeout = Seconds(PN::TORVICD_MIRX2_RECV_TIMEOUT);
  int sendTimeout = Seconds(PN::TORVICD_MIRX2_SEND_TIMEOUT);
  MsgStatus status = 0;
  MsgData* received = receive(recvTimeout, &status);
  if (status == SESS_AUTH_PENDING) {
    MsgFree(received);
    return false;
  }
  if (received == nullptr || status != 0) {
    MsgFree(received);
    if (status == 415) TORVIC_LOG(Log(), Logger::FATAL, "No space left on device /tmp");
    if (status == 428) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Session error, but will give Client a chance to have a retry");
      return false;
    }
    Fail(status ? status : 207, "Unable to receive client request");
  }
  RequestMsg request(received);
  MsgType type = 0;
  status = MsgReadMsgType(received, &type);
  if (status != 0) Fail(status, "Unable to read request message type");
  const char* name = MsgTypeNameOrUnknown(type);
  bool oneWay = MsgTableGetDoAsync(table_, type) != 0;
  setThreadName(fd_, name);
  if (!IsLogForward(type)) {
    pid_t pid = 0;
    std::string who =
        SessionProcessPid(session_, &pid) == 0 && pid != 0 ? std::to_string(pid) : "UNKNOWN";
    TORVIC_LOG(Log(), Logger::DEBUG, "executing request '%s' from client %s in thread %lu", name,
               who.c_str(), static_cast<unsigned long>(pthread_self()));
  }
  uint32_t category = 0;
  GetMsgTypeCategory(type, &category);
  ReplyMsg reply(type, table_);

  bool known = false;
  try {
    switch (category) {
      case MSGCAT_AT: known = processATCategoryRequest(type, request, reply); break;
      case MSGCAT_QUIL: known = processQUILCategoryRequest(type, request, reply); break;
      case MSGCAT_CLI: known = processCLICategoryRequest(type, request, reply); break;
      case MSGCAT_CONTROL: known = processControlCategoryRequest(type, request, reply); break;
      case MSGCAT_VNI: known = processVNICategoryRequest(type, request, reply); break;
      case MSGCAT_KRB5: known = processKRB5CategoryRequest(type, request, reply); break;
      case MSGCAT_NSS: known = processNSSCategoryRequest(type, request, reply); break;
      case MSGCAT_PAM:
      case MSGCAT_PAM_CLOUD: known = processPAMCategoryRequest(type, request, reply); break;
      case MSGCAT_ZONE: known = processZoneCategoryRequest(type, request, reply); break;
      default:
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "MsgType %d has unknown msg category %d, don't know how to process this message",
                   static_cast<int>(type), static_cast<int>(category));
        return true;
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "mirx2 message handler improperly threw an exception: %s",
               e.what());
    throw;
  }
  if (!known) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Don't know how to process this message yet.. Msgtype: %d",
               static_cast<int>(type));
    return true;
  }
  if (!oneWay) {
    reply.complete();
    status = send(reply.getMsgHandle(), sendTimeout);
    if (status != 0) Fail(status, "Unable to send reply message to client");
    if (!IsLogForward(type)) TORVIC_LOG(Log(), Logger::DEBUG, "request '%s' complete", name);
  }
  return false;
}

bool IPCClient2::serve(const RequestTable& table, MsgType type, RequestMsg& request,
                       ReplyMsg& reply) {
  const RequestRow* row = table.find(type);
  if (row == nullptr) return false;
  if (row->announce != nullptr) TORVIC_LOG(Log(), Logger::DEBUG, "%s", row->announce);
  if ((row->flags & ROW_ROOT_ONLY) != 0 && !isClientRoot()) {
    reply.writeInt32(kRefused);
    return true;
  }
  row->handler(*this, request, reply);
  return true;
}

RequestTable& IPCClient2::CategoryTable(uint32_t category) {
  // By the code's offset from MSGCAT_AT (the codes are consecutive).
  static RequestTable tables[] = {
      AuditTrailRequestTable(), // MSGCAT_AT
      QuilRequestTable(),    // MSGCAT_QUIL
      CliRequestTable(),     // MSGCAT_CLI
      ControlRequestTable(), // MSGCAT_CONTROL
      VniRequestTable(),     // MSGCAT_VNI
      Krb5RequestTable(),    // MSGCAT_KRB5
      NssRequestTable(),     // MSGCAT_NSS
      PamRequestTable(),     // MSGCAT_PAM, MSGCAT_PAM_CLOUD
      RequestTable(),        // unused
      ZoneRequestTable(),    // MSGCAT_ZONE
  };
  if (category == MSGCAT_PAM_CLOUD) category = MSGCAT_PAM;
  uint32_t index = category - MSGCAT_AT;
  if (category < MSGCAT_AT || index >= sizeof tables / sizeof tables[0]) {
    Fail(BE_UNKNOWN_ERROR, "no handler table for the category");
  }
  return tables[index];
}

bool IPCClient2::processATCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_AT), type, request, reply);
}

bool IPCClient2::processQUILCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_QUIL), type, request, reply);
}

bool IPCClient2::processCLICategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_CLI), type, request, reply);
}

bool IPCClient2::processControlCategoryRequest(MsgType type, RequestMsg& request,
                                               ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_CONTROL), type, request, reply);
}

bool IPCClient2::processVNICategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_VNI), type, request, reply);
}

bool IPCClient2::processKRB5CategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_KRB5), type, request, reply);
}

bool IPCClient2::processNSSCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_NSS), type, request, reply);
}

bool IPCClient2::processPAMCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_PAM), type, request, reply);
}

bool IPCClient2::processZoneCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply) {
  return serve(CategoryTable(MSGCAT_ZONE), type, request, reply);
}

CheckedCCache IPCClient2::checkCreds(const std::string* ccache) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!getClientUidGid(&uid, &gid)) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, uid, gid);
}

bool IPCClient2::getClientUidGid(uid_t* uid, gid_t* gid) {
  uid_t u = static_cast<uid_t>(-1);
  gid_t g = static_cast<gid_t>(-1);
  if (SessionProcessIdentity(session_, &u, &g) != 0) return false;
  if (uid != nullptr) *uid = u;
  if (gid != nullptr) *gid = g;
  return true;
}

bool IPCClient2::isClientUID(uid_t uid) {
  uid_t peer = 0;
  if (!getClientUidGid(&peer, nullptr)) {
    TORVIC_LOG(Log(), Logger::ERROR, "Unable to get client's identity");
    return false;
  }
  return peer == uid;
}

bool IPCClient2::isPeerAllowedSmartcardLoginService() {
  std::shared_ptr<const std::list<std::string>> allowed =
      Props().getValueList(PN::SMARTCARD_LOGIN_SVC_ACCOUNTS, std::string());
  uid_t uid = 0;
  if (!getClientUidGid(&uid, nullptr)) return false;
  std::string name = GetUserNameByUid(uid, COPS_NOXREAD);
  TORVIC_LOG(Log(), Logger::DEBUG, "Client process uid %d (%s)", static_cast<int>(uid),
             name.c_str());
  if (name.empty() || allowed == nullptr) return false;
  return std::find(allowed->begin(), allowed->end(), name) != allowed->end();
}

}  // namespace torvic
