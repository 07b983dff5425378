#include "daemons/auditsvcd/server/server_session.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/server_dispatch.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_status.h"
#include "zolt/properties.h"

namespace {

constexpr MsgStatus kSocketClosed = 405;
constexpr MsgStatus kTimeout = 409;
constexpr MsgStatus kWillRetry = 428;
constexpr MsgStatus kWrongProtocol = 403;

const char* errText(MsgStatus s) {
  const char* t = SessionErr2Str(s);
  return t != nullptr ? t : "";
}

}  // namespace

ClientException::~ClientException() = default;

MIRX2ServerSession::MIRX2ServerSession(zolt::IPCServer* owner)
    : server(owner),
      msgTable(QVMPrivGetMsgTable()),
      lastActivity(zolt::Now()),
      framing_([this](const unsigned char* data, size_t have) {
        size_t total = 0;
        return SessionRequestSize(sessionHandle, data, have, &total) == 0 ? total : 0;
      }),
      logger(zolt::getLogger("qvm.mirx2.server", false)) {}

MIRX2ServerSession::~MIRX2ServerSession() {
  if (connection.counted) IncrementActionCount(&ActionCount::sesswrapDisconnect);
  // A connection dropped by expiry, an error event or the server's end.
  if (server != nullptr) dropSession();
  if (sessionHandle != nullptr) SessionServerClose(sessionHandle);
  if (fd >= 0) close(fd);
}

void MIRX2ServerSession::negotiate(int socket, const unsigned char* hello, size_t length) {
  fd = socket;
  zolt::Properties& props = zolt::Props(false, false);
  int sign = SignStringToSignSetting(props.getProperty("mirx2.message.signing", "disabled").c_str());
  int timeout = zolt::ConnectTimeoutSetting();
  messageTimeout_ = timeout > 0 ? timeout : 5;
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Negotiating mirx2 server session");
  MsgStatus error = 0;
  uint32_t offered = 0;
  sessionHandle = SessionAcceptHello(fd, hello, length, timeout, msgTable, sign, &error, &offered);
  if (error != 0 || sessionHandle == nullptr) {
    if (error == 0) error = 408;
    int was = fd;
    close(fd);
    fd = -1;
    if (error == kWrongProtocol) {
      ZOLT_THROW(SystemException, 0,
                 "Problem when attempting to accept a connection from a client on fd: %d -> %s "
                 "(Client protocol version = %d)",
                 was, errText(error), static_cast<int>(offered));
    }
    ZOLT_THROW(SystemException, 0,
               "Problem when attempting to accept a connection from a client on fd: %d -> %s", was,
               errText(error));
  }
  // Every message of the connection, the answers to the version 2 challenge
  // among them, is read by the server's loop: none waits on a pool thread.
  SessionSetStepwiseAuth(sessionHandle, 1);
  peer.attach(sessionHandle, fd);
}

RequestReader::Result MIRX2ServerSession::readRequest(size_t budget) {
  return input_.readAvailable(fd, framing_, budget);
}

void MIRX2ServerSession::endSession(const struct timeval* end) { connection.end(server, end); }

void MIRX2ServerSession::dropSession() { connection.drop(server); }

bool MIRX2ServerSession::HandleMessage() {
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Reading mirx2 message from client");
  MsgStatus error = 0;
  MsgData* received =
      SessionRecvBuffered(fd, sessionHandle, input_.data(), input_.size(), messageTimeout_, &error);
  input_.clear();
  if (error == SESS_AUTH_PENDING) {
    // The peer's answer to the challenge comes as its next message, due
    // within the message time-out.
    MsgFree(received);
    input_.setDeadline(zolt::Now() + messageTimeout_);
    return false;
  }
  if (error != 0 || received == nullptr) {
    if (error == 0) error = kSocketClosed;
    MsgFree(received);
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Reading mirx2 message from client on %d resulted in: %s", fd,
             errText(error));
    if (error == kWillRetry) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Session error, but will give Client a chance to have a retry");
      return false;
    }
    if (error != kTimeout) dropSession();
    disconnect();
    if (error == kSocketClosed || error == kTimeout) return true;
    ZOLT_THROW(SystemException, 0, "Unable to read message (%d): %s", error, errText(error));
  }
  RequestMsg request(received);
  MsgType type = 0;
  MsgStatus st = MsgReadMsgType(received, &type);
  if (st != 0) {
    const char* t = MsgErr2Str(st);
    ZOLT_THROW(SystemException, 0, "Unable to read message type (%d): %s", st, t ? t : "");
  }
  if (type != 10 && type != 1211 && type != 1400) lastActivity = zolt::Now();
  const char* name = MsgTableGetMsgTypeName(msgTable, type);
  if (name == nullptr) name = "(UNKNOWN)";
  pid_t peerPid = 0;
  char pidText[32] = "UNKNOWN";
  if (SessionProcessPid(sessionHandle, &peerPid) == 0) snprintf(pidText, sizeof pidText, "%ld", (long)peerPid);
  int level = (type == 50 || type == 51 || type == 107) ? zolt::Logger::TRACE : zolt::Logger::DEBUG;
  ZOLT_LOG(logger, level, "Got message %s (id: %d) from client (pid: %s) on fd = %d", name,
           static_cast<int>(type), pidText, fd);
  char threadName[512];
  snprintf(threadName, sizeof threadName, "fd:%d %s", fd, name);
  zolt::Logger::SetThreadName(threadName);

  ReplyMsg reply(type, msgTable);
  AuditRequest call{type, request, reply, peer, connection, server, gAuditor, gRecordEncoder,
                    zolt::Props(false, false), logger};
  try {
    if (!DispatchAuditRequest(AuditDispatchRows(), call)) {
      ZOLT_THROW(SystemException, 0, "Unknown message type %d %s", static_cast<int>(type), name);
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Message handler improperly threw an exception: %s", e.what());
    throw;
  }
  reply.complete();
  unsigned char* bytes = nullptr;
  size_t length = 0;
  MsgStatus sent = SessionServerPrepareReply(sessionHandle, reply.getMsgHandle(), &bytes, &length);
  // A peer that does not take its reply holds the thread for the message
  // time-out at most.
  if (sent == 0 && SendWithin(fd, bytes, length, messageTimeout_) != 0) {
    sent = errno == ETIMEDOUT ? kTimeout : kSocketClosed;
  }
  if (sent != 0) {
    disconnect();
    ZOLT_THROW(SystemException, 0, "Unable to send message reply (%d): %s", sent, errText(sent));
  }
  return false;
}
