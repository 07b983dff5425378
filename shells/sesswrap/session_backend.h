// The session backend: the one object through which the wrapper records a
// session. `MIRX2Backend` speaks to the audit daemon through a
// `MIRX2Client`: it collects small chunks (two 256-byte buffers, sent on a
// line end or escape), splits typed input at carriage returns, reconnects
// and resumes the session after a daemon restart, and never lets a daemon
// failure escape as an exception.
//
// Every data or window-size message gets its sequence number and its time
// stamp when it is handed over, and keeps both however often it is sent.
// Messages wait, in order, in a delivery queue of at most 4 MiB while the
// daemon cannot take them:
// - a user who must be audited is held in the dialogue until the daemon is
//   back or the user quits;
// - any other user goes on: after a failed send or a time-out the link
//   counts as down, reconnection is tried every few milliseconds (off the
//   pump's thread once the pump runs, so that the pump never waits on a
//   hung daemon; one attempt at a time), and what waits is delivered once
//   the session is resumed. When the queue is full the oldest messages give
//   way (logged): what the user saw last before the daemon came back is
//   kept, and the numbers of the lost messages are missing from the
//   session's records.
// While the link is up a full queue holds the pump until the daemon has
// taken what waits: nothing is lost to a daemon that is there.
// While the pump runs, up to kWindow data and window-size messages are in
// flight on the connection: each is sent without waiting for its reply, and
// the replies are read in the order sent (those that are there at each
// call, the oldest one when the window is full, all of them on Flush and
// before any other exchange). A message counts as delivered only when
// answered 0; a lost connection sends everything unanswered again. After a
// refusal one message at a time goes until one is accepted; replies of
// messages already in flight then may accept later ones first, which their
// numbers still order.
#ifndef OSTREL_SHELLS_SESSWRAP_SESSION_BACKEND_H
#define OSTREL_SHELLS_SESSWRAP_SESSION_BACKEND_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "shells/sesswrap/daemon_client.h"

namespace swrap {

enum { BE_DATA = 1, BE_DATA_IN = 2, BE_DATA_ERR = 3, BE_WINSIZE = 4, BE_CHILD_PID = 5 };

// Results of Open.
enum {
  OPEN_AUDITED = 0,
  OPEN_SKIP = 1,
  OPEN_FAILED = 2,
  OPEN_DISK_FULL = 3,
  OPEN_SIZE_LIMIT = 4,
  OPEN_ALREADY_AUDITED = 5,
};

class SwrapBackend {
 public:
  virtual int Open(int psid, bool interactive, const std::string& tty, const std::string& slaveTty,
                   const std::string& programName, int argc, char** argv, char** envp);
  virtual int Write(int type, const void* data, unsigned length);
  virtual int Ping();
  virtual int Close();
  virtual int Flush();
  virtual bool HasBufferedData();
  virtual int GetAuditLevel(const std::string& user);
  virtual bool IsUserAlwaysPermittedLogin(const std::string& user);
  virtual ~SwrapBackend();
  virtual const char* getID();
  virtual const char* getAuditedSessionID();
};

class MIRX2Backend : public SwrapBackend {
 public:
  // Largest amount of session data that waits for the daemon.
  static constexpr size_t kQueueLimit = 4u << 20;
  // Most data and window-size messages in flight at once.
  static constexpr size_t kWindow = 32;

  MIRX2Backend();
  ~MIRX2Backend() override;

  int Open(int psid, bool interactive, const std::string& tty, const std::string& slaveTty,
           const std::string& programName, int argc, char** argv, char** envp) override;
  int Write(int type, const void* data, unsigned length) override;
  int Ping() override;
  int Close() override;
  int Flush() override;
  bool HasBufferedData() override;
  int GetAuditLevel(const std::string& user) override;
  bool IsUserAlwaysPermittedLogin(const std::string& user) override;
  const char* getID() override;
  const char* getAuditedSessionID() override;

  // From now on reconnections of users who may go on run off this thread
  // (set by the pump loop; cleared at its end).
  void SetPumping(bool on);
  // Bytes of session data waiting for the daemon.
  size_t queuedBytes() const { return queued; }
  size_t queuedMessages() const { return queue.size(); }
  size_t messagesInFlight() const { return inFlight; }
  bool isConnected() const { return connected; }

  // 0 connected, 1 not connected, 2 not connected and the last attempt
  // timed out.
  int connectAuditsvcd(bool withRetries);

 private:
  struct Chunk {
    int message = 0;  // MSG_DATA or MSG_WINSIZE
    int stream = 0;
    std::string bytes;
    int size[4] = {0, 0, 0, 0};  // rows, columns, x pixels, y pixels
    struct timeval stamp = {0, 0};
    uint64_t sequence = 0;
    uint32_t posted = 0;  // the request's number on the connection, once sent
  };

  void Reconnect();
  // The attempts after a time-out (the daemon hung rather than gone).
  void ReconnectHung();
  int ProcessBuffer(const char* data, unsigned length, int type);
  int SendData(const char* data, unsigned length, int stream);
  int SendDataFragment(const char* data, unsigned length, int stream);
  // Queues a message, making room by dropping the oldest of what waits
  // unsent; false when the message itself is dropped. Losses are logged.
  bool Enqueue(Chunk&& c, const std::string& why);
  void NoteLoss(size_t bytes);
  // Sends what waits, in order; 0 unless data had to be dropped. `bounded`:
  // for at most a slice of time; `wait`: until every reply is read.
  int Deliver(bool bounded, bool wait);
  // Every reply still owed read (before an exchange of another kind).
  void Settle();
  uint32_t PostChunk(const Chunk& c);
  // The reply to the oldest message in flight; throws when the link fails.
  int32_t CollectOldest();
  // The replies of the messages in flight behind a refused one: the
  // accepted ones leave the queue.
  void CollectBehindRefusal();
  void LinkLost();
  // Makes sure there is a link, by the rules of the user; false when none.
  bool EnsureLink(const std::string& error);
  // Whether the user may go on while the daemon cannot take data.
  bool MayGoOn();
  void TryAsyncReconnect();
  void FinishAsyncReconnect();
  void DropQueue(const std::string& error);
  // The recovery of window size, process id, ping and end (`op` 0 to 3).
  int Recover(int op, const std::string& firstError, void (MIRX2Backend::*send)());
  void SendPid();
  void SendPing();
  void SendEnd();

  MIRX2Client client;
  bool connected = false;
  bool warnDataLoss = true;
  bool warnNoDaemon = true;
  int psid = 0;
  bool buffering = true;
  char inputBuffer[256];
  char outputBuffer[256];
  uint64_t inputCount = 0;
  uint64_t outputCount = 0;

  int childPidToSend = 0;
  std::deque<Chunk> queue;
  size_t queued = 0;
  size_t inFlight = 0;  // the first messages of `queue` sent, replies owed
  bool refusedLast = false;
  bool pumping = false;
  long long lastAttemptMs = 0;
  std::thread connector;
  std::atomic<bool> connectorDone{false};
  SessionClientData* connectorSession = nullptr;
  bool connectorTimedOut = false;
};

}  // namespace swrap

#endif
