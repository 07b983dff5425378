#include "daemons/idlinkd/ipc_client2.h"

#include <errno.h>
#include <pthread.h>

#include <memory>

#include "daemons/idlinkd/daemon_msg_table.h"
#include "ulmo/daemon_paths.h"
#include "daemons/idlinkd/ipc_server.h"
#include "daemons/idlinkd/login_service.h"
#include "mirx/session_server.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

constexpr uint32_t kReplyReserve = 48;
constexpr int kDefaultTimeout = 30;

struct MsgFreer {
  void operator()(MsgData* m) const { MsgFree(m); }
};
typedef std::unique_ptr<MsgData, MsgFreer> MsgPtr;

[[noreturn]] void Fail(int status, const char* text) {
  throw BaseException(status, text, __FILE__, __LINE__, "BaseException");
}

int Seconds(const char* key) {
  long t = Props().getTime(key, 's', kDefaultTimeout);
  if (t <= 0) return kDefaultTimeout;
  return t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t);
}

const char* DaemonStateText(int state) {
  switch (state) {
    case 0: return "running";
    case 1: return "starting";
    case 2: return "shutting down";
    default: return "unknown";
  }
}

const char* BindingStateText(int state) {
  switch (state) {
    case 0: return "connected";
    case 1: return "idle";
    case 2: return "disconnected";
    case 3: return "non-existent";
    default: return "unknown";
  }
}

bool IsLogForward(MsgType type) { return type == 103 || type == 107; }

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
  MsgPtr request(receive(recvTimeout, &status));
  if (status == SESS_AUTH_PENDING) return false;
  if (request == nullptr || status != 0) {
    if (status == 415) TORVIC_LOG(Log(), Logger::FATAL, "No space left on device /tmp");
    if (status == 428) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Session error, but will give Client a chance to have a retry");
      return false;
    }
    Fail(status ? status : 207, "Unable to receive client request");
  }
  MsgType type = 0;
  status = MsgReadMsgType(request.get(), &type);
  if (status != 0) Fail(status, "Unable to read request message type");
  const char* name = MsgTableGetMsgTypeName(table_, type);
  bool oneWay = MsgTableGetDoAsync(table_, type) != 0;
  setThreadName(fd_, name ? name : "unknown");
  if (!IsLogForward(type)) {
    std::string who = peer_.pid != 0 ? std::to_string(peer_.pid) : "UNKNOWN";
    TORVIC_LOG(Log(), Logger::DEBUG, "executing request '%s' from client %s in thread %lu",
               name ? name : "", who.c_str(), static_cast<unsigned long>(pthread_self()));
  }
  uint32_t category = 0;
  GetMsgTypeCategory(type, &category);
  MsgPtr reply(MsgNew(type, 0, table_, kReplyReserve, &status));
  if (reply == nullptr) Fail(status ? status : 207, "Unable to create reply message");

  bool known = false;
  try {
    switch (category) {
      case MSGCAT_CONTROL:
        known = processControlCategoryRequest(type, request.get(), reply.get());
        break;
      case MSGCAT_AT:
      case MSGCAT_QUIL:
      case MSGCAT_CLI:
      case MSGCAT_VNI:
      case MSGCAT_KRB5:
      case MSGCAT_NSS:
      case MSGCAT_PAM:
      case MSGCAT_PAM_CLOUD:
      case MSGCAT_ZONE:
        // These categories are not served by this build yet.
        known = false;
        break;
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
    status = MsgComplete(reply.get());
    if (status != 0) Fail(status, "Unable to complete reply message");
    status = send(reply.get(), sendTimeout);
    if (status != 0) Fail(status, "Unable to send reply message to client");
    if (!IsLogForward(type)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "request '%s' complete", name ? name : "");
    }
  }
  return false;
}

CheckedCCache IPCClient2::checkCreds(const std::string* ccache) {
  // The session's authentication proves the peer; its ids are the
  // connection's.
  if (SessionProcessIdentity(session_, nullptr, nullptr) != 0 || !peer_.known) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, peer_.uid, peer_.gid);
}

bool IPCClient2::processControlCategoryRequest(MsgType type, MsgData* request, MsgData* reply) {
  switch (type) {
    case MSG_CONTROL_PING:
      doControlPing(request, reply);
      return true;
    default:
      return false;
  }
}

void IPCClient2::doControlPing(MsgData*, MsgData* reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing 'ping' request.");
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  int daemonState = 1;
  if (server_->getStop()) {
    daemonState = 2;
  } else if (agent != nullptr && agent->isStartupComplete()) {
    daemonState = 0;
  }
  int dcState = 3, gcState = 3;
  std::string dcName, gcName;
  if (agent != nullptr && !agent->isStartingUp() && agent->isStartupComplete()) {
    // The agent keeps one binding, to a domain controller that also serves
    // the global catalog.
    dcState = agent->isConnected() ? 0 : 2;
    gcState = dcState;
    dcName = agent->getServer();
    gcName = dcName;
  }
  MsgWriteInt32(reply, daemonState);
  MsgWriteInt32(reply, dcState);
  MsgWriteString(reply, dcName.c_str());
  MsgWriteInt32(reply, gcState);
  MsgWriteString(reply, gcName.c_str());
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Ping reply information: idlinkdState = %s, dcState = %s, dcName = '%s', gcState = "
             "%s, gcName = '%s'",
             DaemonStateText(daemonState), BindingStateText(dcState), dcName.c_str(),
             BindingStateText(gcState), gcName.c_str());
}

}  // namespace torvic
