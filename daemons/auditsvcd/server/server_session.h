// The audit daemon's object for one accepted client of its socket.
//
// The server gathers the client's hello itself and hands it to negotiate();
// afterwards, each time the socket is readable, one worker thread at a time
// runs HandleMessage(): one request received, dispatched by type through the
// table of server_dispatch.cc (root rule first), exactly one reply sent. The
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

#include "daemons/auditsvcd/server/audit_request.h"
#include "mirx/msg_table.h"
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
  // True when the client is gone (closed, or silent for 60 seconds).
  bool HandleMessage();
  void disconnect() { alive = false; }
  void setAliveFalse() { alive = false; }
  // Ends the audited session of this connection, if any.
  void endSession(const struct timeval* end);
  // The connection is gone: its audited session, if any, is handed to the
  // server, which ends it once its wrapper is gone too (or a resume takes
  // it back).
  void dropSession();

  void setBusy(bool b) {
    busy = b;
    if (!b) lastActivity = zolt::Now();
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
  bool alive = true;
  bool busy = false;
  time_t lastActivity;
  PeerIdentity peer;
  ConnectionState connection;
  zolt::LoggerPtr logger;
};

#endif
