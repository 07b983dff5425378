#include "shells/sesswrap/session_backend.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ravlo/login_records.h"
#include "ravlo/shell_inventory.h"
#include "shells/sesswrap/emergency_shell.h"
#include "shells/sesswrap/stalled_dialogue.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

namespace {

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How long one call of the pump may spend delivering what waits.
constexpr long long kDeliverSliceMs = 50;
// Pause between reconnection attempts while the link is down: short, so
// that a daemon that is back is found before much of the session waits (an
// attempt on a socket that refuses costs nothing; one on a hung daemon runs
// off the pump's thread, one at a time).
constexpr long long kReconnectEveryMs = 20;

const char kAdminStoppedText[] =
    "\r\nThe terminal session requires auditing and cannot continue because the administrator has stopped the "
    "auditing service on this computer.  You can type 'q' to log out or 'r' to try to resume this session after "
    "restarting the auditing service. If resuming the session fails, contact the administrator to restart the "
    "auditing service, then log back on.\r\n";
const char kCrashedText[] =
    "\r\nThe terminal session requires auditing and cannot continue because the auditing service was stopped "
    "unexpectedly and could not be automatically started.  You can type 'q' to log out or 'r' to try resume this "
    "session. If resuming the session fails, contact the administrator to check whether the auditing service can "
    "be started. Please contact Quorvane Technical Support if the service cannot be restarted.\r\n";

// The texts of the recoveries: window size, process id, ping, end.
const char* const kRecoveryTexts[4][3] = {
    {"Varmont was unable to send window size change, error: %s.  Varmont daemon may be unavailable or offline.  "
     "Attempting to reconnect.",
     "Unable to send window size change after a reconnect: %s", "Unable to reconnect: %s"},
    {"Varmont was unable to send process session id, error: %s.  Varmont daemon may be unavailable or offline.  "
     "Attempting to reconnect.",
     "Unable to send process session id after a reconnect: %s", "Unable to reconnect: %s"},
    {"Varmont was unable to ping auditsvcd, error: %s.  Varmont daemon may be unavailable or offline.  Attempting "
     "to reconnect.",
     "Unable to ping data after a reconnect: %s.  This session may show as disconnected. ",
     "Unable to reconnect: %s.  This session may show as disconnected."},
    {"Varmont was unable to end of session, error: %s.  Varmont daemon may be unavailable or offline.  Attempting "
     "to reconnect.",
     "Unable to send end session id after a reconnect: %s. This session may show as InProgress  indefinetly.",
     "Unable to reconnect: %s. This session may show as InProgress indefinetly"},
};
enum { OP_WINSIZE = 0, OP_PID = 1, OP_PING = 2, OP_END = 3 };

bool HasLineEnd(const char* data, unsigned length) {
  for (unsigned i = 0; i < length; ++i) {
    if (data[i] == '\r' || data[i] == '\n' || data[i] == 27) return true;
  }
  return false;
}

}  // namespace

// The interface's do-nothing defaults.
int SwrapBackend::Open(int, bool, const std::string&, const std::string&, const std::string&, int, char**, char**) {
  return 0;
}
int SwrapBackend::Write(int, const void*, unsigned) { return 0; }
int SwrapBackend::Ping() { return 0; }
int SwrapBackend::Close() { return 0; }
int SwrapBackend::Flush() { return 0; }
bool SwrapBackend::HasBufferedData() { return false; }
int SwrapBackend::GetAuditLevel(const std::string&) { return 0; }
bool SwrapBackend::IsUserAlwaysPermittedLogin(const std::string&) { return false; }
SwrapBackend::~SwrapBackend() {}
const char* SwrapBackend::getID() { return nullptr; }
const char* SwrapBackend::getAuditedSessionID() { return nullptr; }

MIRX2Backend::MIRX2Backend() {
  memset(inputBuffer, 0, sizeof inputBuffer);
  memset(outputBuffer, 0, sizeof outputBuffer);
  // A daemon that this process found not answering a moment ago (the
  // wrapper's own name-service lookup) is not waited for again.
  if (AuditClientRecentlySilent(ReadDaemonEndpoint().path)) {
    client.timedOut = true;
  } else {
    connected = client.connect(0);
  }
  if (!connected) SWLOG(DEBUG, "Initial connect failed, will retry on open");
}

MIRX2Backend::~MIRX2Backend() {
  if (connector.joinable()) connector.join();
  if (connectorSession != nullptr) SessionClientClose(connectorSession);
}

const char* MIRX2Backend::getID() { return client.getSessionID(); }

const char* MIRX2Backend::getAuditedSessionID() { return client.getAuditedSessionID(); }

void MIRX2Backend::SetPumping(bool on) {
  pumping = on;
  if (!on) FinishAsyncReconnect();
}

void MIRX2Backend::Reconnect() {
  if (connected) return;
  if (!client.connect(0)) return;
  if (client.isSessionStarted()) {
    try {
      while (HandleAuditsvcdReply(
          client.resumeSwrapSession(gGlobals.stdinAttr.ttyName, psid, static_cast<int>(getpid()), gGlobals.childPid))) {
      }
    } catch (const MIRX2Exception& e) {
      client.disconnect();
      return;
    }
  }
  connected = warnDataLoss = warnNoDaemon = true;
}

int MIRX2Backend::connectAuditsvcd(bool withRetries) {
  int wait = withRetries ? PropInt(KEY_RECONNECT_WAIT, 1) : 0;
  int count = withRetries ? PropInt(KEY_RECONNECT_COUNT, 3) : 0;
  if (wait < 0) wait = 0;
  if (count < 0) count = 0;
  do {
    if (withRetries) {
      SWLOG(DEBUG,
            "Varmont will establish a connection with Varmont daemon.Try again after %d seconds. There are %d "
            "chances to retry.",
            wait, count);
    }
    Reconnect();
    --count;
    if (connected) {
      SWLOG(DEBUG, "Varmont has established a connection with Varmont daemon successfully.");
      return 0;
    }
    if (withRetries) SWLOG(DEBUG, "Varmont has not established a connection with Varmont daemon.Try again after %d seconds.", wait);
    if (count != 0) {
      sleep(static_cast<unsigned>(wait));
    } else {
      SWLOG(INFO, "Varmont was unable to connect the Varmont daemon");
    }
  } while (count > 0);
  return client.timedOut ? 2 : 1;
}

int MIRX2Backend::Open(int sessionPsid, bool interactive, const std::string& tty, const std::string& slaveTty,
                       const std::string&, int argc, char** argv, char**) {
  psid = sessionPsid;
  if (!connected) {
    // A daemon that did not answer in time a moment ago (the constructor's
    // attempt) is not waited for a second time before the login goes on.
    if (AuditClientRecentlySilent(ReadDaemonEndpoint().path)) {
      client.timedOut = true;
    } else {
      connected = client.connect(0);
    }
    if (connected) {
      warnDataLoss = warnNoDaemon = true;
    } else if (client.timedOut) {
      SWLOG(WARNING, "Varmont was unable to establish communication with the Varmont daemon due to a timeout.");
      if (ravlo::IsAlwaysAllowedUser(gGlobals.userName)) {
        fputs("Varmont was unable to establish communication with the Varmont daemon due to a timeout. This session "
              "will not be audited.\n",
              stderr);
      }
    } else {
      SWLOG(INFO, "Varmont has not been able to establish communication with the Varmont daemon.");
      connectAuditsvcd(true);
    }
  }
  if (!connected) {
    SWLOG(DEBUG, "Still not able to connect to the Varmont daemon, skipping for root, failing for non-root");
    if (ravlo::IsAlwaysAllowedUser(gGlobals.userName)) {
      SWLOG(DEBUG, "Unable to connect to the Varmont daemon. This user (%s) is allowed to continue.",
            gGlobals.userName.c_str());
      return OPEN_SKIP;
    }
    SWLOG(DEBUG, "Unable to connect to the Varmont daemon. This user (%s) cannot continue.", gGlobals.userName.c_str());
    return OPEN_FAILED;
  }
  StartItems s;
  ravlo::GetUsersRemoteInfo(s.hostName, s.remoteAddress);
  if (s.hostName.empty() && s.remoteAddress.empty()) s.hostName = "N/A";
  s.wrapperPid = static_cast<int>(getpid());
  s.parentPid = static_cast<int>(getppid());
  s.shellPid = s.psid = psid;
  s.user = gGlobals.userName;
  s.tty = tty;
  s.slaveTty = slaveTty;
  s.argc = argc;
  s.argv = argv;
  s.actualUser = gGlobals.actualUser;
  s.pvxSessionId = gGlobals.pvxSessionId;
  s.interactive = interactive;
  int status = 0;
  bool audited = false;
  try {
    audited = client.startSwrapSession(s, status);
  } catch (const MIRX2Exception& e) {
    SWLOG(ERROR,
          "Varmont was unable to send a start session message to the Varmont daemon.  The error returned was: %s. "
          "Audit required users that have no \"always permit login\" right and not in SWRAP_USER_ALWAYSALLOWED_LIST "
          "will not be allowed to continue. Other users will be allowed to continue and will not be audited.",
          e.what());
    client.disconnect();
    connected = false;
    if (ravlo::IsAlwaysAllowedUser(gGlobals.userName)) {
      SWLOG(DEBUG,
            "Varmont was unable to send start session message to the Varmont daemon. This user (%s) is allowed to "
            "continue.",
            gGlobals.userName.c_str());
      return OPEN_SKIP;
    }
    SWLOG(DEBUG,
          "Varmont was unable to send start session message to the Varmont daemon. This user (%s) cannot continue.",
          gGlobals.userName.c_str());
    return OPEN_FAILED;
  }
  switch (status) {
    case 0:
      break;
    case 1:
      return OPEN_DISK_FULL;
    case 2:
      return OPEN_SIZE_LIMIT;
    case 4:
      return OPEN_ALREADY_AUDITED;
    default:
      SWLOG(ERROR, "Varmont got a unexpected reply from Varmont Daemon when trying to start a session.");
      return OPEN_FAILED;
  }
  if (!audited) return OPEN_SKIP;
  buffering = PropBool(KEY_BUFFER_ENABLE, true);
  SWLOG(DEBUG, "swrap's buffer is %s", buffering ? "enabled" : "disabled");
  return OPEN_AUDITED;
}

int MIRX2Backend::Write(int type, const void* data, unsigned length) {
  const char* bytes = static_cast<const char*>(data);
  switch (type) {
    case BE_DATA:
    case BE_DATA_IN:
    case BE_DATA_ERR:
      if (buffering) return ProcessBuffer(bytes, length, type);
      return SendData(bytes, length, type - 1);
    case BE_WINSIZE: {
      if (length < 8 || bytes == nullptr) return 2;
      Chunk c;
      c.message = MSG_WINSIZE;
      uint16_t v[4];
      memcpy(v, bytes, sizeof v);
      for (int i = 0; i < 4; ++i) c.size[i] = v[i];
      if (!Enqueue(std::move(c), "the window size")) {
        Deliver(pumping, !pumping);
        return 2;
      }
      return Deliver(pumping, !pumping);
    }
    case BE_CHILD_PID:
      childPidToSend = static_cast<int>(length);
      Reconnect();
      Settle();
      if (!connected) return 2;
      try {
        SendPid();
        return 0;
      } catch (const MIRX2Exception& e) {
        return Recover(OP_PID, e.what(), &MIRX2Backend::SendPid);
      }
    default:
      return 2;
  }
}

void MIRX2Backend::SendPid() { client.sendSwrapSid(childPidToSend); }
void MIRX2Backend::SendPing() { client.ping(); }
void MIRX2Backend::SendEnd() { client.endSwrapSession(); }

void MIRX2Backend::ReconnectHung() {
  SWLOG(INFO, "Varmont daemon is not responsive, trying to reconnect to auditsvcd with time out.");
  client.timedOut = false;
  if (connectAuditsvcd(true) == 0) {
    SWLOG(DEBUG, "Varmont has connected to Varmont daemon successfully.");
  } else {
    SWLOG(ERROR, "Varmont daemon is not responsive and cannot be connected automatically. Audit is STOPPED. Please "
                 "restart auditsvcd.");
  }
}

int MIRX2Backend::Recover(int op, const std::string& firstError, void (MIRX2Backend::*send)()) {
  SWLOG(DEBUG, kRecoveryTexts[op][0], firstError.c_str());
  LinkLost();
  if (op == OP_PING && client.timedOut) {
    ReconnectHung();
  } else {
    Reconnect();
  }
  if (!connected) {
    SWLOG(ERROR, kRecoveryTexts[op][2], firstError.c_str());
    client.disconnect();
    return 2;
  }
  try {
    (this->*send)();
    return 0;
  } catch (const MIRX2Exception& e) {
    SWLOG(ERROR, kRecoveryTexts[op][1], e.what());
    LinkLost();
    return 2;
  }
}

int MIRX2Backend::Ping() {
  if (pumping && !connected && MayGoOn()) {
    TryAsyncReconnect();
    if (!connected) return 2;
    Deliver(true, true);
  }
  Reconnect();
  Settle();
  if (!connected) return 2;
  try {
    client.ping();
    return 0;
  } catch (const MIRX2Exception& e) {
    return Recover(OP_PING, e.what(), &MIRX2Backend::SendPing);
  }
}

int MIRX2Backend::Close() {
  FinishAsyncReconnect();
  pumping = false;
  // A session the daemon does not audit (not started, refused, skipped or
  // audited by another) has no end to tell.
  if (client.sessionIdBytes().empty()) {
    client.disconnect();
    connected = false;
    return 0;
  }
  Reconnect();
  Flush();
  if (!queue.empty()) DropQueue("the session ends");
  if (!connected) return 0;
  try {
    client.endSwrapSession();
  } catch (const MIRX2Exception& e) {
    Recover(OP_END, e.what(), &MIRX2Backend::SendEnd);
  }
  client.disconnect();
  connected = false;
  return 0;
}

int MIRX2Backend::Flush() {
  int result = 0;
  if (inputCount != 0) {
    result = SendData(inputBuffer, static_cast<unsigned>(inputCount), 1);
    if (result == 0) inputCount = 0;
  }
  if (result == 0 && outputCount != 0) {
    result = SendData(outputBuffer, static_cast<unsigned>(outputCount), 0);
    if (result == 0) outputCount = 0;
  }
  if (result == 0 && !queue.empty()) result = Deliver(pumping, true);
  return result;
}

bool MIRX2Backend::HasBufferedData() { return inputCount != 0 || outputCount != 0 || !queue.empty(); }

int MIRX2Backend::GetAuditLevel(const std::string& user) {
  Reconnect();
  Settle();
  if (!connected) return 0;
  try {
    return client.auditLevelStatus(user);
  } catch (const MIRX2Exception& e) {
    SWLOG(DEBUG, "Varmont was unable to get audit level of %s, error: %s.  Varmont daemon may be unavailable or offline.",
          user.c_str(), e.what());
    return 0;
  }
}

bool MIRX2Backend::IsUserAlwaysPermittedLogin(const std::string& user) {
  Reconnect();
  Settle();
  if (!connected) return false;
  try {
    return client.isAlwaysPermitLogin(user);
  } catch (const MIRX2Exception& e) {
    SWLOG(DEBUG,
          "Varmont was unable to get the information whether %s is always permitted login, error: %s.  Varmont "
          "daemon may be unavailable or offline.",
          user.c_str(), e.what());
    return false;
  }
}

int MIRX2Backend::ProcessBuffer(const char* data, unsigned length, int type) {
  if (type == BE_DATA_ERR) {
    int f = Flush();
    if (f != 0) return f;
    return SendData(data, length, 2);
  }
  char* buffer;
  uint64_t* count;
  int stream;
  if (type == BE_DATA_IN) {
    buffer = inputBuffer;
    count = &inputCount;
    stream = 1;
    if (inputCount == 0 && outputCount != 0) {
      int r = SendData(outputBuffer, static_cast<unsigned>(outputCount), 0);
      if (r != 0) {
        SWLOG(ERROR, "Error in sending buffered stdout data.\n");
        return r;
      }
      outputCount = 0;
    }
  } else if (type == BE_DATA) {
    buffer = outputBuffer;
    count = &outputCount;
    stream = 0;
  } else {
    SWLOG(ERROR, "Invalid stream type: %d\n", type);
    return 2;
  }
  auto sendInputFirst = [&]() {
    if (type != BE_DATA || inputCount == 0) return 0;
    int r = SendData(inputBuffer, static_cast<unsigned>(inputCount), 1);
    if (r != 0) {
      SWLOG(ERROR, "Error in sending buffered stdin data.\n");
      return r;
    }
    inputCount = 0;
    return 0;
  };
  // Buffered input first (before output), then this stream's buffer.
  auto sendBuffered = [&]() {
    int r = sendInputFirst();
    if (r != 0) return r;
    r = SendData(buffer, static_cast<unsigned>(*count), stream);
    if (r != 0) {
      SWLOG(ERROR, "Error in sending buffered data for type %d.\n", type);
      return r;
    }
    *count = 0;
    return 0;
  };
  if (*count + length > sizeof inputBuffer) {
    if (*count != 0) {
      int r = sendBuffered();
      if (r != 0) return r;
    }
    return SendData(data, length, stream);
  }
  memcpy(buffer + *count, data, length);
  *count += length;
  if (!HasLineEnd(data, length)) return 0;
  return sendBuffered();
}

int MIRX2Backend::SendData(const char* data, unsigned length, int stream) {
  if (stream != 1 || !PropBool(KEY_MULTI_FRAGMENT, true)) return SendDataFragment(data, length, stream);
  SWLOG(DEBUG, "Sending stdin data\n");
  unsigned start = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (data[i] != '\r') continue;
    unsigned run = i + 1 - start;
    int r = SendDataFragment(data + start, run, stream);
    if (r != 0) {
      SWLOG(DEBUG, "Error in sending %d bytes of stdin data: %d\n", static_cast<int>(run - 1), r);
      return r;
    }
    SWLOG(DEBUG, "Sent %d of %d bytes of stdin data.\n", static_cast<int>(i + 1), static_cast<int>(length));
    start = i + 1;
  }
  if (start < length) {
    SWLOG(DEBUG, "Send last %d of %d bytes of stdin data.\n", static_cast<int>(length - start),
          static_cast<int>(length));
    return SendDataFragment(data + start, length - start, stream);
  }
  return 0;
}

int MIRX2Backend::SendDataFragment(const char* data, unsigned length, int stream) {
  Chunk c;
  c.message = MSG_DATA;
  c.stream = stream;
  c.bytes.assign(data, length);
  if (!Enqueue(std::move(c), "")) {
    // Dropped; what waits still goes, and a daemon that is back is found.
    Deliver(pumping, !pumping);
    return 2;
  }
  return Deliver(pumping, !pumping);
}

bool MIRX2Backend::Enqueue(Chunk&& c, const std::string&) {
  if (gGlobals.userQuit) return false;
  size_t size = c.bytes.size();
  // With the link up the session waits for the daemon to take what waits
  // rather than lose data; only a daemon that is away costs data.
  if (queued + size > kQueueLimit && connected) Deliver(false, true);
  // A dropped chunk keeps its number too: the gap in the numbers of the
  // session's records marks what could not be recorded.
  c.stamp = MIRX2Client::CurrentTime();
  c.sequence = client.nextSequence();
  // The oldest of what waits unsent gives way, so that what the user saw
  // last, up to the moment the daemon is back, is what gets recorded.
  while (queued + size > kQueueLimit && queue.size() > inFlight) {
    auto oldest = queue.begin() + static_cast<std::ptrdiff_t>(inFlight);
    NoteLoss(oldest->bytes.size());
    queued -= oldest->bytes.size();
    queue.erase(oldest);
  }
  if (queued + size > kQueueLimit) {
    NoteLoss(size);
    return false;
  }
  queued += size;
  queue.push_back(std::move(c));
  return true;
}

void MIRX2Backend::NoteLoss(size_t bytes) {
  std::string why = connected ? "the daemon does not take session data" : "auditsvcd not connected";
  if (warnDataLoss) {
    SWLOG(ERROR, "Unable to reconnect: %s. %d bytes of session data lost.", why.c_str(), static_cast<int>(bytes));
  } else {
    SWLOG(DEBUG, "Unable to reconnect: %s. %d bytes of session data lost.", why.c_str(), static_cast<int>(bytes));
  }
  warnDataLoss = false;
}

void MIRX2Backend::DropQueue(const std::string& error) {
  // The replies still owed go before anything else is exchanged.
  for (size_t i = 0; i < inFlight && connected; ++i) {
    try {
      client.collectStatus(queue[i].posted, 0);
    } catch (const MIRX2Exception&) {
      LinkLost();
    }
  }
  inFlight = 0;
  size_t bytes = queued;
  queue.clear();
  queued = 0;
  if (bytes == 0) return;
  if (warnDataLoss) {
    SWLOG(ERROR, "Unable to reconnect: %s. %d bytes of session data lost.", error.c_str(), static_cast<int>(bytes));
  } else {
    SWLOG(DEBUG, "Unable to reconnect: %s. %d bytes of session data lost.", error.c_str(), static_cast<int>(bytes));
  }
  warnDataLoss = false;
}

uint32_t MIRX2Backend::PostChunk(const Chunk& c) {
  if (c.message == MSG_WINSIZE) {
    return client.postSwrapWindowSize(c.size[0], c.size[1], c.size[2], c.size[3], c.stamp, c.sequence);
  }
  return client.postSwrapSessionData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.stream, c.stamp,
                                     c.sequence);
}

int32_t MIRX2Backend::CollectOldest() { return client.collectStatus(queue.front().posted, 0); }

void MIRX2Backend::CollectBehindRefusal() {
  size_t owed = inFlight;
  inFlight = 0;
  size_t at = 1;
  for (size_t i = 1; i < owed; ++i) {
    int32_t status;
    try {
      status = client.collectStatus(queue[at].posted, 0);
    } catch (const MIRX2Exception&) {
      LinkLost();
      return;
    }
    if (status != 0) {
      ++at;
      continue;
    }
    queued -= queue[at].bytes.size();
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

void MIRX2Backend::LinkLost() {
  client.disconnect();
  connected = false;
  inFlight = 0;
}

void MIRX2Backend::Settle() {
  if (inFlight > 0) Deliver(false, true);
}

bool MIRX2Backend::MayGoOn() {
  return IsBlockedFree() || PropBool(KEY_CONT_WITHOUT, false) || ravlo::FileExists(ravlo::CONT_WITHOUT_DAEMON_MARKER);
}

void MIRX2Backend::TryAsyncReconnect() {
  FinishAsyncReconnect();
  if (connected || connector.joinable()) return;
  long long now = MonotonicMs();
  if (lastAttemptMs != 0 && now - lastAttemptMs < kReconnectEveryMs) return;
  lastAttemptMs = now;
  connectorDone = false;
  unsigned timeout = client.defaultTimeout();
  connector = std::thread([this, timeout] {
    MsgStatus status = 0;
    connectorSession = OpenDaemonSession(timeout, &status);
    connectorTimedOut = status == 409 || status == 419;
    connectorDone = true;
  });
  // A daemon that is there answers at once: take its session in this call.
  for (int i = 0; i < 20 && !connectorDone; ++i) usleep(1000);
  FinishAsyncReconnect();
}

void MIRX2Backend::FinishAsyncReconnect() {
  if (!connector.joinable()) return;
  if (!connectorDone && pumping) return;
  connector.join();
  SessionClientData* s = connectorSession;
  connectorSession = nullptr;
  if (s == nullptr) {
    client.timedOut = connectorTimedOut;
    return;
  }
  client.adopt(s, 0);
  if (client.isSessionStarted()) {
    try {
      int32_t status =
          client.resumeSwrapSession(gGlobals.stdinAttr.ttyName, psid, static_cast<int>(getpid()), gGlobals.childPid);
      SWLOG(DEBUG, "The session was resumed, status %d.", static_cast<int>(status));
    } catch (const MIRX2Exception&) {
      client.disconnect();
      return;
    }
  }
  connected = warnDataLoss = warnNoDaemon = true;
}

bool MIRX2Backend::EnsureLink(const std::string& error) {
  if (connected) return true;
  if (gGlobals.userQuit) return false;
  bool continueWithout = PropBool(KEY_CONT_WITHOUT, false);
  if (pumping && MayGoOn()) {
    TryAsyncReconnect();
    return connected;
  }
  SWLOG(DEBUG,
        "Varmont was unable to send session data, error: %s.  Varmont daemon may be unavailable or offline.  "
        "Attempting to reconnect.",
        error.c_str());
  while (!connected && !gGlobals.userQuit) {
    if (client.timedOut) {
      ReconnectHung();
    } else {
      if (warnNoDaemon) {
        SWLOG(INFO, "Varmont has not been able to establish communication with the Varmont daemon.");
      } else {
        SWLOG(DEBUG, "Varmont has not been able to establish communication with the Varmont daemon.");
      }
      connectAuditsvcd(false);
      warnNoDaemon = false;
    }
    bool marker = ravlo::FileExists(ravlo::CONT_WITHOUT_DAEMON_MARKER);
    if (connected) break;
    if (!continueWithout && !marker && !IsBlockedFree()) {
      if (IsInteractive()) {
        const char* text = ravlo::IsAuditsvcdStoppedByAdmin() ? kAdminStoppedText : kCrashedText;
        fputs(text, stdout);
        fflush(stdout);
      }
      if (GetInstructionFromUser() == 2) {
        SWLOG(DEBUG, "User chose to quit the session when waiting to send data.");
        KillSubshell();
      }
    } else {
      SWLOG(DEBUG, "The session is allowed to continue. Config(%d), setting(%d)", continueWithout ? 1 : 0,
            marker ? 0 : -1);
      break;
    }
  }
  return connected;
}

int MIRX2Backend::Deliver(bool bounded, bool wait) {
  long long start = MonotonicMs();
  std::string error = "auditsvcd not connected";
  while (!queue.empty()) {
    if (bounded && MonotonicMs() - start > kDeliverSliceMs) return 0;
    if (!EnsureLink(error)) {
      if (gGlobals.userQuit) {
        DropQueue(error);
        return 2;
      }
      if (pumping && MayGoOn()) return 0;  // waits for the next attempt
      // Not pumping yet (or held and allowed to continue): one attempt per
      // operation, what waits stays queued.
      return MayGoOn() ? 0 : 2;
    }
    size_t window = refusedLast ? 1 : kWindow;
    bool allPosted = inFlight == queue.size();
    // A reply is read when one is there, when the window is full and more
    // waits, and at the end of a call that waits for all.
    if (inFlight > 0 && (allPosted ? wait : (inFlight >= window || client.replyWaiting()))) {
      int32_t status;
      try {
        status = CollectOldest();
      } catch (const MIRX2Exception& e) {
        error = e.what();
        LinkLost();
        continue;
      }
      if (status == 0) {
        queued -= queue.front().bytes.size();
        queue.pop_front();
        --inFlight;
        refusedLast = false;
        continue;
      }
      CollectBehindRefusal();
      refusedLast = true;
      if (HandleAuditsvcdReply(status)) continue;
      if (gGlobals.userQuit) {
        DropQueue("the user quit");
        return 2;
      }
      // Refused for a user who may go on: it waits for the next accepted send.
      return 0;
    }
    if (allPosted) return 0;
    Chunk& c = queue[inFlight];
    try {
      c.posted = PostChunk(c);
    } catch (const MIRX2Exception& e) {
      error = e.what();
      LinkLost();
      continue;
    }
    ++inFlight;
  }
  return 0;
}

}  // namespace swrap
