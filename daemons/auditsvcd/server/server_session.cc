#include "daemons/auditsvcd/server/server_session.h"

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
constexpr int kRequestTimeout = 60;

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
  peer.attach(sessionHandle, fd);
}

void MIRX2ServerSession::endSession(const struct timeval* end) { connection.end(server, end); }

void MIRX2ServerSession::dropSession() { connection.drop(server); }

bool MIRX2ServerSession::HandleMessage() {
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Reading mirx2 message from client");
  MsgStatus error = 0;
  MsgData* received = SessionRecv(fd, sessionHandle, kRequestTimeout, &error, nullptr);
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
  MsgStatus sent = SessionServerSend(fd, sessionHandle, reply.getMsgHandle(), kRequestTimeout);
  if (sent != 0) {
    disconnect();
    ZOLT_THROW(SystemException, 0, "Unable to send message reply (%d): %s", sent, errText(sent));
  }
  return false;
}
