#include "daemons/idlinkd/front/ipc_client2.h"

#include <errno.h>
#include <pthread.h>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_context.h"
#include "daemons/idlinkd/front/request_dispatch.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/session/session_server.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

constexpr int kDefaultTimeout = 30;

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

// The categories of this protocol's requests (the session's own types, and
// types outside every range, are in none).
bool RequestCategory(uint32_t category) { return category >= MSGCAT_AT && category <= MSGCAT_ZONE; }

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
  ReplyMsg reply(type, table_);
  RequestContext context{type, request, reply, peer_, ClientIdentity(client()), *this, agent_,
                         server_};
  bool known = false;
  try {
    known = ServeRequest(CurrentRequestTable(), context);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "mirx2 message handler improperly threw an exception: %s",
               e.what());
    throw;
  }
  if (!known) {
    uint32_t category = 0;
    GetMsgTypeCategory(type, &category);
    if (!RequestCategory(category)) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "MsgType %d has unknown msg category %d, don't know how to process this message",
                 static_cast<int>(type), static_cast<int>(category));
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "Don't know how to process this message yet.. Msgtype: %d",
                 static_cast<int>(type));
    }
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

CheckedCCache IPCClient2::checkCreds(const std::string* ccache) {
  PeerIdentity who = client();
  if (!who.known) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, who.uid, who.gid);
}

PeerIdentity IPCClient2::client() const {
  PeerIdentity proven;
  if (SessionProcessIdentity(session_, &proven.uid, &proven.gid) != 0) return PeerIdentity();
  proven.known = true;
  proven.pid = peer_.pid;
  return proven;
}

}  // namespace torvic
