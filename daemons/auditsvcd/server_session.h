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
class RequestMsg;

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
  zolt::Guid getGuid() const { return guid; }
  int getPsid() const { return psid; }
  int getSwrapPID() const { return swrapPid; }
  int getShellPID() const { return shellPid; }
  bool isAlive() const { return alive; }
  bool isSessionActive() const { return sessionActive; }
  // Another connection resumed the session: this one no longer has it.
  void forgetSession() { sessionActive = false; }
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
  void HandleSessionStart(RequestMsg& req, ReplyMsg& rep, int v);
  void HandleSessionResume(RequestMsg& req, ReplyMsg& rep, int v);
  void HandleSessionData(RequestMsg& req, ReplyMsg& rep, int v);
  void HandleSessionWSizeChange(RequestMsg& req, ReplyMsg& rep, int v);
  void HandleSessionPGID(RequestMsg& req, ReplyMsg& rep);
  void HandleSessionEnd(RequestMsg& req, ReplyMsg& rep, int v);
  void HandleAuditTrailSessionData(int type, RequestMsg& req, ReplyMsg& rep);

  // 1 for a directory user (the shim filled the two names), else 0.
  int getUserType(const std::string& name, std::string& adName, std::string& sid);
  std::string getUserSource(const std::string& name, bool local);
  static bool isTtyIgnored(const std::string& tty);

  static void copyPasswdToPasswdVN(PasswdVN& entry, const struct passwd& pw);
  static void copyPasswdVNToReply(ReplyMsg& reply, const PasswdVN& entry);

 private:
  // Runs the handler of `type`; false when the table has none.
  bool dispatch(MsgType type, RequestMsg& req, ReplyMsg& rep);
  // The peer's pid and uid from the socket (SO_PEERCRED); -1 when unknown.
  void peerCredentials(long& pid, long& peerUid) const;
  // A session message on a connection without an audited session: logged
  // with the peer's identity; throws (no reply, the connection is dropped).
  void requireSession(int type);
  AuditedSession state() const;
  // The peer (wrapper) identity for the orphan check.
  void rememberWrapper();
  // The account of `id`: 1 found (name, comment), 0 no such account, -1
  // the lookup failed (errno text in `error`).
  static int lookupAccount(uid_t id, std::string& name, std::string& comment, std::string& error);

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
  int wrapperPid = 0;
  uint64_t wrapperStart = 0;
};

// Latin-1 bytes as UTF-8 into `out` (at most `capacity` bytes); the length.
size_t convertUTF8(const unsigned char* in, size_t length, unsigned char* out, size_t capacity);
// A time-stamp blob: 16 bytes (64-bit seconds and microseconds) or 8 (32-bit
// ones), host byte order; anything else gives the current time.
struct timeval TimeFromBlob(const std::string& blob);

#endif
