// The audit daemon's object for one accepted client of its socket.
//
// The server gathers the client's hello itself and hands it to negotiate();
// afterwards its loop gathers each request whole in the connection's input
// (readRequest, which never waits), and one worker thread at a time runs
// HandleMessage() over it: the request dispatched by type through the table
// of server_dispatch.cc (root rule first), exactly one reply sent within the
// message time-out. The
// handlers are free functions of the request's context (audit_request.h);
// the session owns what the context borrows from it: the peer's identity
// and the connection's state, such as the audited terminal session that a
// wrapper started on this connection (GUID, terminal, process ids).
#ifndef OSTREL_AUDITSVCD_SERVER_SESSION_H
#define OSTREL_AUDITSVCD_SERVER_SESSION_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

#include "daemons/auditsvcd/server/audit_request.h"
#include "mirx/msg_table.h"
#include "mirx/front/request_reader.h"
#include "mirx/session/session_server.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/guid.h"
#include "zolt/log.h"

namespace zolt {
class IPCServer;
}

// The server's signal that a client's request cannot go on ("ClientException").
class ClientException : public zolt::Base_Exception {
 public:
  ClientException(int rc, const char* message, const char* file, int line, const char* className,
                  bool log)
      : Base_Exception(file, line, message, className, rc, log) {}
  ~ClientException() override;
};

class MIRX2ServerSession {
 public:
  explicit MIRX2ServerSession(zolt::IPCServer* server);
  ~MIRX2ServerSession();
  MIRX2ServerSession(const MIRX2ServerSession&) = delete;
  MIRX2ServerSession& operator=(const MIRX2ServerSession&) = delete;

  // Completes the handshake over the client's hello, gathered by the caller
  // on `socket`. Throws zolt::SystemException with the socket closed.
  void negotiate(int socket, const unsigned char* hello, size_t length);
  // Reads what the socket holds of the next request into input(), `budget`
  // bytes at most; never waits.
  RequestReader::Result readRequest(size_t budget);
  RequestReader& input() { return input_; }
  // Serves the request complete in input(); true when the client is gone.
  bool HandleMessage();
  // The server's key of the connection and the peer uid it was admitted
  // under.
  void admit(uint64_t key, uid_t uid) {
    key_ = key;
    uid_ = uid;
  }
  uint64_t getKey() const { return key_; }
  uid_t getUid() const { return uid_; }
  void disconnect() { alive = false; }
  void setAliveFalse() { alive = false; }
  // Ends the audited session of this connection, if any.
  void endSession(const struct timeval* end);
  // The connection is gone: its audited session, if any, is handed to the
  // server, which ends it once its wrapper is gone too (or a resume takes
  // it back).
  void dropSession();

  void setBusy(bool b) {
    if (!b) lastActivity = zolt::Now();
    busy = b;
  }
  bool getBusy() const { return busy; }
  time_t getLastActivity() const { return lastActivity; }
  int getFd() const { return fd; }
  zolt::Guid getGuid() const { return connection.session.guid; }
  int getPsid() const { return connection.session.psid; }
  int getSwrapPID() const { return connection.session.swrapPid; }
  int getShellPID() const { return connection.shellPid; }
  bool isAlive() const { return alive; }
  bool isSessionActive() const { return connection.active; }
  // Another connection resumed the session: this one no longer has it.
  void forgetSession() { connection.active = false; }
  bool haveProcCreds() const { return peer.known(); }
  // What the connection keeps between requests (the server tells
  // connections apart by it).
  const ConnectionState& state() const { return connection; }

 private:
  zolt::IPCServer* server;
  const MsgDefinitionTable* msgTable;
  SessionServerData* sessionHandle = nullptr;
  int fd = -1;
  std::atomic<bool> alive{true};
  std::atomic<bool> busy{false};
  std::atomic<time_t> lastActivity;
  PeerIdentity peer;
  ConnectionState connection;
  RequestReader input_;
  RequestReader::Framing framing_;
  uint64_t key_ = 0;
  uid_t uid_ = static_cast<uid_t>(-1);
  int messageTimeout_ = 5;
  zolt::LoggerPtr logger;
};

#endif
