// What a handler of the audit daemon's socket gets for one request: the
// peer as the kernel gives it, the request's reader and the reply's writer,
// the daemon's services, and the state its connection keeps between
// requests (the audited session a wrapper started on it).
//
// The connection (server_session.h) owns the peer identity and the state
// and builds one context per request; the dispatch table (server_dispatch.h)
// hands it to the type's handler (server_handlers.h). A handler reads the
// request's items in order and appends the reply's; it never sends.
#ifndef OSTREL_AUDITSVCD_AUDIT_REQUEST_H
#define OSTREL_AUDITSVCD_AUDIT_REQUEST_H

#include <stdint.h>
#include <sys/time.h>

#include <string>

#include "mirx/msg.h"
#include "ravlo/mirx2_msg.h"
#include "zolt/guid.h"
#include "zolt/log.h"

class CollectorRecordEncoder;
struct SessionServerData;

namespace Varmont {
class AuditorServices;
}

namespace zolt {
class IPCServer;
class Properties;
}

// The audited terminal session of a connection, as the server keeps it
// when the connection goes while its wrapper may still run.
struct AuditedSession {
  zolt::Guid guid;
  std::string tty;
  int psid = -1;
  int pgPsid = -1;
  int swrapPid = 0;
  // The connection's peer (the wrapper) and its start time, to tell when it
  // is gone.
  int wrapperPid = 0;
  uint64_t wrapperStart = 0;
};

// The peer of one connection: the identity the handshake took from the
// kernel (SessionProcessIdentity) and the socket's own credentials
// (SO_PEERCRED). Never what a message claims.
class PeerIdentity {
 public:
  // The connection's session and socket, once the handshake is done.
  void attach(SessionServerData* session, int fd) {
    session_ = session;
    fd_ = fd;
  }
  // The session knows the peer and its uid is 0; asked anew every time.
  bool isRoot() const;
  // The session's uid of the peer, kept once known; -1 while unknown.
  int uid();
  bool known() const { return known_; }
  // The pid and uid of SO_PEERCRED on the socket; both -1 when unknown.
  void credentials(long& pid, long& uid) const;
  int fd() const { return fd_; }

 private:
  SessionServerData* session_ = nullptr;
  int fd_ = -1;
  bool known_ = false;
  int uid_ = -1;
};

// What a connection keeps between its requests.
struct ConnectionState {
  // The audited session started or resumed on this connection; meaningful
  // while `active`.
  AuditedSession session;
  bool active = false;
  int parentPid = 0;
  int shellPid = 0;
  // Session data is being collected (false while the disk is short).
  bool collecting = true;
  // A session start was counted: the connection's end counts a disconnect.
  bool counted = false;

  // Ends the open audited session, if any: an orphan of it that an old
  // connection left is taken back first, then the server ends it.
  void end(zolt::IPCServer* server, const struct timeval* end);
  // The connection is gone: the open session, if any, goes to the server,
  // which ends it once its wrapper is gone too (or a resume takes it back).
  void drop(zolt::IPCServer* server);
  // The peer (the wrapper) and its start time, for the orphan check.
  void rememberWrapper(const PeerIdentity& peer);
};

// One request's context.
struct AuditRequest {
  MsgType type;
  RequestMsg& request;
  ReplyMsg& reply;
  PeerIdentity& peer;
  ConnectionState& connection;
  // The daemon's services: the server (its caches, user lookups, session
  // owners and stop flag), the auditor, the record encoder (null: session
  // and audit-trail records cannot be made) and the settings.
  zolt::IPCServer* server;
  Varmont::AuditorServices* auditor;
  CollectorRecordEncoder* encoder;
  zolt::Properties& settings;
  const zolt::LoggerPtr& logger;
};

// Request items that several handlers read.
//
// Two uint32 items, high word first; 0 when the request ends before them.
uint64_t ReadSequenceNumber(RequestMsg& request);
// A time-stamp blob: 16 bytes (64-bit seconds and microseconds) or 8 (32-bit
// ones), host byte order; anything else gives the current time.
struct timeval TimeFromBlob(const std::string& blob);

// Walks from `pid` up the process tree to the first wrapper that `auditor`
// has registered; `found` gets it (-1 for none).
bool IsParentAudited(Varmont::AuditorServices* auditor, const zolt::LoggerPtr& logger, int pid, int& found);

#endif
