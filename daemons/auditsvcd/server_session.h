// The audit daemon's object for one accepted client of its socket.
//
// The server gathers the client's hello itself and hands it to negotiate();
// afterwards, each time the socket is readable, one worker thread at a time
// runs HandleMessage(): one request received, dispatched by type through the
// table of server_dispatch.cc (root rule first), exactly one reply sent. The
// handlers are members, grouped one file per category. A handler reads the
// request's items in order and appends the reply's; it never sends.
//
// The session also carries the audited terminal session that a wrapper
// started on this connection (GUID, terminal, process ids).
#ifndef OSTREL_AUDITSVCD_SERVER_SESSION_H
#define OSTREL_AUDITSVCD_SERVER_SESSION_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <string>

#include "mirx/msg_table.h"
#include "mirx/session_server.h"
#include "ravlo/mirx2_msg.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/guid.h"
#include "zolt/log.h"

struct passwd;
class PasswdVN;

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

  void setBusy(bool b) {
    busy = b;
    if (!b) lastActivity = zolt::Now();
  }
  bool getBusy() const { return busy; }
  time_t getLastActivity() const { return lastActivity; }
  int getFd() const { return fd; }
  zolt::Guid getGuid() const { return guid; }
  int getPsid() const { return psid; }
  int getSwrapPID() const { return swrapPid; }
  int getShellPID() const { return shellPid; }
  bool isAlive() const { return alive; }
  bool haveProcCreds() const { return procCreds; }

  bool ClientIsRoot();
  int getUid();
  // Two uint32 items, high word first; 0 when the request ends before them.
  static uint64_t getSequenceNumber(RequestMsg& request);
  // Walks from `pid` up the process tree to the first registered wrapper.
  bool isParentAudited(int pid, int& found);

  // Message handlers (the dispatcher's rows name them).
  void HandleStop(RequestMsg& req, ReplyMsg& rep);
  void HandleStop2(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryOnline(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryCollector(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryCollector2(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryConnectionStatistics(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryAuditsvcdParameters(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryAuditsvcdParameter(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryDB(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryATDB(RequestMsg& req, ReplyMsg& rep);
  void HandleControlLog2(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryDespoolRate(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryDespoolATRate(RequestMsg& req, ReplyMsg& rep);
  void HandleReloadProps(RequestMsg& req, ReplyMsg& rep);
  void HandleRebindCollector(RequestMsg& req, ReplyMsg& rep);
  void HandleFlushCache(RequestMsg& req, ReplyMsg& rep);
  void HandleQuerySpoolInfo(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryATChannelOnline(RequestMsg& req, ReplyMsg& rep);
  void HandleFlushInstallationInfoCache(RequestMsg& req, ReplyMsg& rep);
  void HandleResumeSpool(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryAuditsvcdActionCount(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryIsHooked(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryIsLibauditEnabled(RequestMsg& req, ReplyMsg& rep);
  void HandleEnableLibaudit(RequestMsg& req, ReplyMsg& rep);
  void HandleReloadMonitoring(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryRunlevel(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryAuditLevel(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryIsUserAlwaysPermittedLogin(RequestMsg& req, ReplyMsg& rep);
  void HandleCachePvxSecret(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryIsSessionAudited(RequestMsg& req, ReplyMsg& rep);
  void HandleQueryOriginalShell(RequestMsg& req, ReplyMsg& rep);
  void HandleUsernameQuery(RequestMsg& req, ReplyMsg& rep, bool flagPresent);
  void HandleUidQuery(RequestMsg& req, ReplyMsg& rep, bool flagPresent);
  // Not served yet (session start, stream and audit-trail intake): refused
  // like an unknown type, without a reply.
  void HandleNotYetServed(RequestMsg& req, ReplyMsg& rep, int type);

  static void copyPasswdToPasswdVN(PasswdVN& entry, const struct passwd& pw);
  static void copyPasswdVNToReply(ReplyMsg& reply, const PasswdVN& entry);

 private:
  // Runs the handler of `type`; false when the table has none.
  bool dispatch(MsgType type, RequestMsg& req, ReplyMsg& rep);
  // The peer's pid and uid from the socket (SO_PEERCRED); -1 when unknown.
  void peerCredentials(long& pid, long& peerUid) const;

  zolt::IPCServer* server;
  const MsgDefinitionTable* msgTable;
  SessionServerData* sessionHandle = nullptr;
  int fd = -1;
  bool alive = true;
  bool busy = false;
  time_t lastActivity;
  bool procCreds = false;
  int uid = -1;
  int gid = -1;
  zolt::Guid guid;
  std::string tty;
  int psid = -1;
  int pgPsid = -1;
  bool sessionActive = false;
  int swrapPid = 0;
  int parentPid = 0;
  int shellPid = 0;
  bool collecting = true;
  zolt::LoggerPtr logger;
  bool counted = false;
};

// The parent of `pid` from "/proc/<pid>/stat" (0 when it cannot be read).
int get_process_parent_id(int pid);

#endif
