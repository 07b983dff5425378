// The wrapper's connection to the audit daemon: one local RPC client
// session (protocol version 5) on "/var/pellum/" + "auditsvcd.socket", the
// session messages item by item, and what the daemon hands back about the
// session (its GUID, the record that resumes it, the id of a session that
// already audits this process). Every failure becomes MIRX2Exception.
//
// Message layouts (items in order; "u64" is two uint32 items, high half
// first; "timestamp" a 16-byte blob of int64 seconds and int64 microseconds
// in host byte order):
//   207 start   int32 wrapper pid, ppid, shell pid, psid; bool container;
//               strings user, tty, slave tty, remote address, remote host,
//               TERM; bool command (false), interactive; strings actual user,
//               privilege-service session id; timestamp; int32 argc; argc
//               strings (the first is "-pellum"); u64 0.
//               Reply: bool audited, int32 status; audited: blob GUID, blob
//               resume record; status 4: string existing session id.
//   44 resume   blob GUID, string tty, int32 psid, blob resume record, int32
//               wrapper pid, int32 shell pid. Reply: int32 status.
//   52 data     int32 stream (0 out, 1 in, 2 err), blob bytes, timestamp, u64
//               sequence. Reply: int32 status.
//   62 window   timestamp, int32 columns, rows, x pixels, y pixels, u64
//               sequence. Reply: int32 status.
//   65 group    int32 pid (reply not read)   10 ping (reply not read)
//   74 end      timestamp, u64 0 (reply not read)
//   700         string user. Reply: int32 level.
//   800         string user. Reply: bool always permitted.
//   1600        string tag. Reply: bool used before.
#ifndef OSTREL_SHELLS_SESSWRAP_DAEMON_CLIENT_H
#define OSTREL_SHELLS_SESSWRAP_DAEMON_CLIENT_H

#include <stdint.h>
#include <sys/time.h>

#include <functional>
#include <string>

#include "lib/client_common/audit_client.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "zolt/error_util.h"
#include "zolt/guid.h"

namespace swrap {

class MIRX2Exception : public zolt::Base_Exception {
 public:
  MIRX2Exception(const char* message, const char* file, int line)
      : zolt::Base_Exception(file, line, message, "MIRX2Exception", 0, true) {}
};

enum : MsgType {
  MSG_PING = 10,
  MSG_RESUME = 44,
  MSG_DATA = 52,
  MSG_WINSIZE = 62,
  MSG_PGID = 65,
  MSG_END = 74,
  MSG_START = 207,
  MSG_AUDIT_LEVEL = 700,
  MSG_ALWAYS_PERMITTED = 800,
  MSG_CACHE_PVX_SECRET = 1600,
};

// The daemon's endpoint from the settings of "/etc/pellum/pellum.conf" (read
// for the call).
AuditEndpoint ReadDaemonEndpoint();

// A new session to the daemon (any thread); null with *status set on failure.
SessionClientData* OpenDaemonSession(unsigned replyTimeout, MsgStatus* status);

// A session start's own items.
struct StartItems {
  int wrapperPid = 0, parentPid = 0, shellPid = 0, psid = 0;
  std::string user, tty, slaveTty, remoteAddress, hostName;
  int argc = 0;
  char** argv = nullptr;
  std::string actualUser, pvxSessionId;
  bool interactive = false;
};

class MIRX2Client {
 public:
  MIRX2Client();
  ~MIRX2Client();
  MIRX2Client(const MIRX2Client&) = delete;
  MIRX2Client& operator=(const MIRX2Client&) = delete;

  // Drops any session and opens a new one; false (no exception) on failure,
  // with `timedOut` telling whether it was a time-out.
  bool connect(unsigned timeout);
  void disconnect();
  // Takes over a session opened by OpenDaemonSession (null: the attempt
  // failed, with `status`).
  bool adopt(SessionClientData* s, MsgStatus status);
  unsigned defaultTimeout() const { return replyTimeout; }
  bool isConnected() const { return session != nullptr; }
  bool isSessionStarted() const { return sessionStarted; }

  bool startSwrapSession(const StartItems& s, int& status);
  int32_t resumeSwrapSession(const std::string& tty, int psid, int wrapperPid, int shellPid);
  // `stamp` is when the data was read; `sequence` its number.
  int32_t sendSwrapSessionData(const void* bytes, uint32_t length, int stream, const struct timeval& stamp,
                               uint64_t sequence);
  int32_t sendSwrapWindowSize(int rows, int columns, int xPixels, int yPixels, const struct timeval& stamp,
                              uint64_t sequence);
  // The same two messages in flight: sent without waiting, their number
  // for collectStatus, which reads the replies in the order sent.
  uint32_t postSwrapSessionData(const void* bytes, uint32_t length, int stream, const struct timeval& stamp,
                                uint64_t sequence);
  uint32_t postSwrapWindowSize(int rows, int columns, int xPixels, int yPixels, const struct timeval& stamp,
                               uint64_t sequence);
  // The status of the posted message `number` (0: the default time-out).
  int32_t collectStatus(uint32_t number, unsigned timeout);
  // A reply (or the end of the connection) can be read without waiting.
  bool replyWaiting() const;
  void sendSwrapSid(int pid);
  void ping();
  void endSwrapSession();
  int32_t auditLevelStatus(const std::string& user);
  bool isAlwaysPermitLogin(const std::string& user);

  // The number of the next data or window-size message (then advanced).
  uint64_t nextSequence() { return sequence++; }
  // The session GUID as text (directory byte order), null when none.
  const char* getSessionID();
  const char* getAuditedSessionID() const;
  const std::string& sessionIdBytes() const { return sessionId; }

  // Message building and sending, shared with the session-tag notice.
  static void throwMsgError(MsgStatus status);
  static void WriteUInt64(MsgData* msg, uint64_t value);
  static void WriteTimestamp(MsgData* msg, const struct timeval& tv);
  static struct timeval CurrentTime();

  bool timedOut = false;

 private:
  MsgData* NewMessage(MsgType type);
  // Sends `request` (freed here); the reply, owned by the caller.
  MsgData* SendMessage(MsgData* request, unsigned timeout);
  // A message of `type` with the items `write` appends, sent; the reply.
  MsgData* Exchange(MsgType type, const std::function<void(MsgData*)>& write);
  uint32_t Post(MsgType type, const std::function<void(MsgData*)>& write);
  [[noreturn]] void ThrowSendFailure(MsgStatus status);

  SessionClientData* session = nullptr;
  std::string sessionId;
  unsigned replyTimeout = 30;
  uint64_t sequence = 1;
  std::string resumeRecord;
  zolt::Guid guid;
  std::string sessionIdText;
  std::string auditedSessionId;
  bool sessionStarted = false;
  unsigned owed = 0;  // replies of posted messages not yet read
};

}  // namespace swrap

#endif
