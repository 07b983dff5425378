// The check loop that every watchdog program runs over its one daemon: a
// checker thread answers liveness checks, each bounded by a time limit that
// doubles per retry, and marker files or failed checks lead to a restart or
// a stop, which the derived class carries out (and ends the process in).
//
// One source, two builds. The auditing build (auditguard) logs everything on
// "auditguard" and tests two fixed markers by stat. The directory-client
// build (WATCHDOG_DIRECTORY_CLIENT: agentguard, mapguard) logs on
// "watchdog.base" and "watchdog.state", takes its three marker paths from the
// derived class, tests them by the trusted open, may ignore them for a while
// and expires the daemon's cache before a restart that asked for it.
//
// A check that can block (a ping) runs in a probe, a child process of the
// checker thread that answers one check per request (runInCheckChild); a
// checker thread that is replaced is never cancelled: its probe is SIGKILLed
// and reaped, the thread ends by itself and is joined, and an answer it
// would still post is dropped.
#ifndef OSTREL_ULMO_WATCHDOG_WATCHDOG_H
#define OSTREL_ULMO_WATCHDOG_WATCHDOG_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>

#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/thread.h"

#ifdef WATCHDOG_DIRECTORY_CLIENT
#include "platform/libmirx/torvic_thread.h"
typedef torvic::Thread WatchdogThread;
typedef torvic::Mutex WatchdogMutex;
typedef torvic::Lock WatchdogLock;
#else
typedef zolt::Thread WatchdogThread;
typedef zolt::Mutex WatchdogMutex;
typedef zolt::Lock WatchdogLock;
#endif

#ifdef WATCHDOG_DIRECTORY_CLIENT
inline constexpr const char* WATCHDOG_BASE_LOGGER = "watchdog.base";
inline constexpr const char* WATCHDOG_STATE_LOGGER = "watchdog.state";
#else
inline constexpr const char* WATCHDOG_BASE_LOGGER = "auditguard";
inline constexpr const char* WATCHDOG_STATE_LOGGER = "auditguard";
// The auditing markers, set at start and again by run().
extern const char* flag_file_restart_auditsvcd;
extern const char* flag_file_stop_auditsvcd;
inline constexpr const char* FLAG_FILE_RESTART_AUDITSVCD = "/var/pellum/do_restart_auditsvcd";
inline constexpr const char* FLAG_FILE_STOP_AUDITSVCD = "/var/pellum/do_stop_auditsvcd";
// A marker is valid when it is a regular file of mode 0600 owned by 0:0; a
// valid one is deleted and answers true, any other stays and answers false.
bool IsPlannedRestart();
bool IsPlannedStop();
#endif

class WatchdogState {
 public:
  enum { READY_TO_CHECK = 1, DONE_CHECKING = 2 };

  WatchdogState();
  virtual ~WatchdogState();

  // Loop side: waits up to `limit` seconds for the answer to the last
  // request; false on time-out. The limit is measured on the monotonic
  // clock, so no step of the wall clock shortens or stretches it.
  bool waitDoneChecking(long limit);
  // Loop side: asks for a check.
  void setReadyToCheck();
  // Checker side: waits for a request and gives its number; false when
  // `quit` was set (the thread is being replaced) before one came.
  bool waitReadyToCheck(const std::atomic<bool>& quit, unsigned long* request);
  // Checker side: posts the answer to request `request`; an answer to an
  // older request than the last one asked is dropped.
  void setDoneChecking(bool running, unsigned long request);
  // Back to DONE_CHECKING with the daemon taken as running; no wake-up.
  void reset();
  bool isDaemonRunning() const { return m_daemon_running; }
  // Wakes every waiter (a checker waiting for a request sees its quit flag).
  void wakeAll();

 private:
  WatchdogMutex m_mutex;
  int m_check_state = DONE_CHECKING;
  bool m_daemon_running = true;
  unsigned long m_request = 0;
  zolt::LoggerPtr log_;
};

// What the loop keeps of one checker thread.
struct CheckerControl {
  std::atomic<bool> quit{false};
  WatchdogMutex childMutex;  // guards the two below
  pid_t child = 0;           // the thread's probe, 0 when none
  int socket = -1;           // the loop's end of the socket pair to it
};

class Watchdog {
 public:
#ifdef WATCHDOG_DIRECTORY_CLIENT
  Watchdog(long checkTimeout, long checkFrequency, long maxCheckTimeout, unsigned int retryMax,
           const char* flagFileRestart, const char* flagFileRestartAndExpire,
           const char* flagFileStop);
#else
  Watchdog(long checkTimeout, long checkFrequency, long maxCheckTimeout, unsigned int retryMax);
#endif
  virtual ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Restarts the daemon (planned: a marker asked for it); ends the process.
  virtual void restart(bool planned) = 0;
  // Stops the daemon; ends the process.
  virtual void stop() = 0;
#ifdef WATCHDOG_DIRECTORY_CLIENT
  // Marks the daemon's cache as expired, before a restart that asked for it.
  virtual void expireCache() = 0;
  // While true, marker files are not looked at.
  virtual bool ignoreMarkerFileForNow() { return false; }
#endif
  // True when the daemon is taken to be running; runs on the checker thread.
  virtual bool checkRunning() = 0;

  // The loop; never returns (the process ends in restart or stop).
  void run();
  // One health check with its retries.
  bool checkDaemon();
  // One attempt within `limit` seconds.
  bool check(long limit);
  // The limit of attempt `n`: the check time-out doubled n times, at least 1,
  // at most the bound when there is one.
  long attemptLimit(unsigned int n) const;

  void setupThread();
  void resetThread();
  void cleanupThread();
  WatchdogState* getState() { return m_state; }

#ifdef WATCHDOG_DIRECTORY_CLIENT
  bool isPlannedRestart() { return checkAndDeleteMarkerFile(m_flag_file_restart); }
  bool isPlannedRestartAndExpire() {
    return checkAndDeleteMarkerFile(m_flag_file_restart_and_expire);
  }
  bool isPlannedStop() { return checkAndDeleteMarkerFile(m_flag_file_stop); }
  // True when the marker at `path` passes the trusted open and was deleted;
  // a rejected one is logged at INFO and stays.
  bool checkAndDeleteMarkerFile(const char* path);
#endif

  // Checker thread: runs `body` in the thread's probe and hands back what it
  // returned. The probe is forked at the first call and runs the body of that
  // call (with what it captured then) for every later one, until the thread
  // is replaced. False when the probe could not be started, the body threw,
  // or the probe died or was killed because the thread is being replaced. The
  // probe logs nothing. Outside a checker thread a probe serves one call.
  static bool runInCheckChild(const std::function<std::string()>& body, std::string* answer);

  friend void* checkThread(void* arg);

 protected:
  WatchdogState* m_state = nullptr;
  WatchdogThread* m_thread = nullptr;
  CheckerControl* m_control = nullptr;
  long m_check_timeout;
  long m_check_frequency;
  long m_max_check_timeout;
  unsigned int m_retry_max;
#ifdef WATCHDOG_DIRECTORY_CLIENT
  const char* m_flag_file_restart;
  const char* m_flag_file_restart_and_expire;
  const char* m_flag_file_stop;
  long m_start_time;
#endif
  WatchdogMutex m_mutex;
  zolt::LoggerPtr log_;

 private:
  void startThread();
  // Stops the checker thread without cancelling it; returns once it and its
  // probe are gone.
  void stopThread(bool logKill);
  // Ends the control's probe (SIGKILL with `killIt`, else it sees the end of
  // its socket) and reaps it.
  static void EndProbe(CheckerControl* c, bool killIt);
};

void* checkThread(void* arg);

#endif
