#include "watchdogs/common/watchdog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "mirx/full_io.h"
#include "zolt/clock.h"

#ifdef WATCHDOG_DIRECTORY_CLIENT
#include "lib/client_common/secure_open.h"
#endif

typedef zolt::Logger L;

// ---- WatchdogState ----

WatchdogState::WatchdogState() : log_(zolt::getLogger(WATCHDOG_STATE_LOGGER)) {}

WatchdogState::~WatchdogState() {}

void WatchdogState::setReadyToCheck() {
  WatchdogLock lock(m_mutex);
  ZOLT_LOG(log_, L::TRACE, "Signalling that checking is ready...");
  m_check_state = READY_TO_CHECK;
  ++m_request;
  lock.signalAll();
  ZOLT_LOG(log_, L::TRACE, "Signalled that checking is ready");
}

bool WatchdogState::waitReadyToCheck(const std::atomic<bool>& quit, unsigned long* request) {
  WatchdogLock lock(m_mutex);
  ZOLT_LOG(log_, L::TRACE, "Waiting for next checking to be ready...");
  while (m_check_state != READY_TO_CHECK && !quit.load()) lock.wait();
  if (quit.load()) return false;
  *request = m_request;
  ZOLT_LOG(log_, L::TRACE, "Next checking is ready");
  return true;
}

void WatchdogState::setDoneChecking(bool running, unsigned long request) {
  WatchdogLock lock(m_mutex);
  ZOLT_LOG(log_, L::TRACE, "Signalling that checking is done...");
  if (request != m_request) return;  // a newer request is waiting for its own answer
  m_check_state = DONE_CHECKING;
  m_daemon_running = running;
  lock.signalAll();
  ZOLT_LOG(log_, L::TRACE, "Signalled that checking is done");
}

void WatchdogState::reset() {
  WatchdogLock lock(m_mutex);
  ZOLT_LOG(log_, L::TRACE, "Resetting state...");
  m_check_state = DONE_CHECKING;
  m_daemon_running = true;
  ZOLT_LOG(log_, L::TRACE, "Finished resetting state");
}

void WatchdogState::wakeAll() {
  WatchdogLock lock(m_mutex);
  lock.signalAll();
}

namespace {
double MonotonicSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

bool WatchdogState::waitDoneChecking(long limit) {
  WatchdogLock lock(m_mutex);
  ZOLT_LOG(log_, L::TRACE, "Waiting for checking to be done...");
  // The limit is measured on the monotonic clock, to the nanosecond: a wall
  // clock in whole seconds would cut a limit of n seconds to anything above
  // n - 1, and a step of the wall clock would cut it short or stretch it.
  const double start = MonotonicSeconds();
  for (;;) {
    double elapsed = MonotonicSeconds() - start;
    if (m_check_state == DONE_CHECKING) {
      ZOLT_LOG(log_, L::TRACE, "Checking is done in %ld seconds", static_cast<long>(elapsed));
      return true;
    }
    double left = static_cast<double>(limit) - elapsed;
    if (left <= 0) break;
    // The condition waits on the wall clock: at most a second at a time, so
    // a step of it costs at most one second of the limit's accuracy.
    double step = left < 1.0 ? left : 1.0;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    long nsec = deadline.tv_nsec + static_cast<long>(step * 1e9);
    deadline.tv_sec += nsec / 1000000000L;
    deadline.tv_nsec = nsec % 1000000000L;
    lock.wait(&deadline);
  }
  ZOLT_LOG(log_, L::TRACE, "Checking is timed out (timeout=%ld)", limit);
  return false;
}

// ---- markers ----

#ifndef WATCHDOG_DIRECTORY_CLIENT
const char* flag_file_restart_auditsvcd = FLAG_FILE_RESTART_AUDITSVCD;
const char* flag_file_stop_auditsvcd = FLAG_FILE_STOP_AUDITSVCD;

namespace {
bool CheckAndDeleteMarker(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_uid != 0 || st.st_gid != 0)
    return false;
  unlink(path);
  return true;
}
}  // namespace

bool IsPlannedRestart() { return CheckAndDeleteMarker(flag_file_restart_auditsvcd); }
bool IsPlannedStop() { return CheckAndDeleteMarker(flag_file_stop_auditsvcd); }
#else
bool Watchdog::checkAndDeleteMarkerFile(const char* path) {
  if (path == nullptr || ignoreMarkerFileForNow()) return false;
  SecurityStatus status = SEC_OK;
  int fd = SecureOpenForReading(path, &status);
  if (fd >= 0) close(fd);
  if (status == SEC_OK && fd >= 0) {
    unlink(path);
    return true;
  }
  if (status != SEC_NO_SUCH_FILE)
    ZOLT_LOG(log_, L::INFO, "Found invalid marker file %s (status=%d), leave it for analysis.",
             path, static_cast<int>(status));
  return false;
}
#endif

// ---- Watchdog ----

#ifdef WATCHDOG_DIRECTORY_CLIENT
Watchdog::Watchdog(long checkTimeout, long checkFrequency, long maxCheckTimeout,
                   unsigned int retryMax, const char* flagFileRestart,
                   const char* flagFileRestartAndExpire, const char* flagFileStop)
    : m_check_timeout(checkTimeout),
      m_check_frequency(checkFrequency),
      m_max_check_timeout(maxCheckTimeout),
      m_retry_max(retryMax),
      m_flag_file_restart(flagFileRestart),
      m_flag_file_restart_and_expire(flagFileRestartAndExpire),
      m_flag_file_stop(flagFileStop),
      m_start_time(static_cast<long>(zolt::Now())),
      log_(zolt::getLogger(WATCHDOG_BASE_LOGGER)) {}
#else
Watchdog::Watchdog(long checkTimeout, long checkFrequency, long maxCheckTimeout,
                   unsigned int retryMax)
    : m_check_timeout(checkTimeout),
      m_check_frequency(checkFrequency),
      m_max_check_timeout(maxCheckTimeout),
      m_retry_max(retryMax),
      log_(zolt::getLogger(WATCHDOG_BASE_LOGGER)) {}
#endif

Watchdog::~Watchdog() { cleanupThread(); }

void Watchdog::run() {
#ifndef WATCHDOG_DIRECTORY_CLIENT
  flag_file_restart_auditsvcd = FLAG_FILE_RESTART_AUDITSVCD;
  flag_file_stop_auditsvcd = FLAG_FILE_STOP_AUDITSVCD;
#endif
  setupThread();
  for (;;) {
#ifdef WATCHDOG_DIRECTORY_CLIENT
    bool stopAsked = isPlannedStop();
    bool restartAsked = isPlannedRestart();
    bool expireAsked = isPlannedRestartAndExpire();
    bool planned = restartAsked || expireAsked;
#else
    bool stopAsked = IsPlannedStop();
    bool planned = IsPlannedRestart();
#endif
    bool failed = planned || !checkDaemon();
    if (stopAsked) {
      stop();
    } else if (failed) {
#ifdef WATCHDOG_DIRECTORY_CLIENT
      if (expireAsked) expireCache();
#endif
      restart(planned);
      resetThread();  // sets the state up again after a last failed attempt
    } else {
      WatchdogThread::sleep(m_check_frequency > 0 ? m_check_frequency : 0, 0);
    }
  }
}

long Watchdog::attemptLimit(unsigned int n) const {
  long limit = static_cast<long>(static_cast<unsigned long>(m_check_timeout) << (n % 64));
  if (limit < 0) limit = 1;
  if (m_max_check_timeout > 0 && m_max_check_timeout < limit) limit = m_max_check_timeout;
  return limit;
}

bool Watchdog::checkDaemon() {
  for (unsigned int n = 0;; ++n) {
    long limit = attemptLimit(n);
    ZOLT_LOG(log_, L::DEBUG, "Start checking if daemon is running (retry=%u timeout=%ld)...", n,
             limit);
    if (check(limit)) {
      if (n > 0)
        ZOLT_LOG(log_, L::INFO, "Found the running daemon (after %u retries)", n);
      else
        ZOLT_LOG(log_, L::DEBUG, "Found the running daemon");
      return true;
    }
    if (n < m_retry_max) {
      resetThread();
    } else {
      cleanupThread();
      break;
    }
  }
  ZOLT_LOG(log_, L::ERROR, "Failed to find the running daemon (after %u retries)", m_retry_max);
  return false;
}

bool Watchdog::check(long limit) {
  if (m_state == nullptr) return false;
  m_state->setReadyToCheck();
  if (!m_state->waitDoneChecking(limit)) return false;
  return m_state->isDaemonRunning();
}

void Watchdog::startThread() {
  m_control = new CheckerControl();
  m_thread = new WatchdogThread();
  m_thread->start("checkThread", checkThread, this, 50);
}

void Watchdog::setupThread() {
  ZOLT_LOG(log_, L::DEBUG, "Setting up thread...");
  m_state = new WatchdogState();
  startThread();
  ZOLT_LOG(log_, L::DEBUG, "Finished setting up thread");
}

void Watchdog::stopThread(bool logKill) {
  {
    // Under the watchdog mutex, so the thread either posted its answer
    // already or sees the flag and posts nothing.
    WatchdogLock lock(m_mutex);
    if (logKill) ZOLT_LOG(log_, L::DEBUG, "Killing thread...");
    m_control->quit.store(true);
  }
  {
    WatchdogLock lock(m_control->childMutex);
    if (m_control->child > 0) kill(m_control->child, SIGKILL);
  }
  if (m_state != nullptr) m_state->wakeAll();
  m_thread->join();
  EndProbe(m_control, true);
  delete m_thread;
  m_thread = nullptr;
  delete m_control;
  m_control = nullptr;
}

void Watchdog::resetThread() {
  ZOLT_LOG(log_, L::DEBUG, "Resetting thread...");
  if (m_thread != nullptr) stopThread(true);
  if (m_state == nullptr) m_state = new WatchdogState();
  m_state->reset();
  startThread();
  ZOLT_LOG(log_, L::DEBUG, "Finished resetting thread");
}

void Watchdog::cleanupThread() {
  ZOLT_LOG(log_, L::DEBUG, "Cleaning up thread...");
  if (m_thread != nullptr) stopThread(false);
  delete m_state;
  m_state = nullptr;
  ZOLT_LOG(log_, L::DEBUG, "Finished cleaning up thread");
}

// ---- the checker thread and its probe ----

namespace {
thread_local CheckerControl* tControl = nullptr;

bool SendAll(int fd, const void* data, size_t size) { return SendFull(fd, data, size) == 0; }

bool ReceiveAll(int fd, void* data, size_t size) {
  return ReadFull(fd, data, size) == static_cast<ssize_t>(size);
}

// The probe: one byte asks for a check; the answer is a status byte (0 the
// body returned, 1 it threw), a 32-bit length and the body's text.
[[noreturn]] void ServeProbe(int fd, const std::function<std::string()>& body) {
  // Other threads may have held the loggers' locks at the fork.
  zolt::Logger::closeInForkedChild();
  char request;
  while (ReceiveAll(fd, &request, 1)) {
    std::string text;
    unsigned char status = 1;
    try {
      text = body();
      status = 0;
    } catch (...) {
    }
    unsigned char header[5];
    header[0] = status;
    uint32_t length = static_cast<uint32_t>(text.size());
    memcpy(header + 1, &length, sizeof length);
    if (!SendAll(fd, header, sizeof header) || !SendAll(fd, text.data(), text.size())) break;
  }
  _exit(0);
}

// Forks the probe; the caller holds the control's mutex.
bool StartProbe(CheckerControl* c, const std::function<std::string()>& body) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Gone with the thread that forked it, whatever ends that.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    close(pair[0]);
    ServeProbe(pair[1], body);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return false;
  }
  c->child = pid;
  c->socket = pair[0];
  return true;
}
}  // namespace

void Watchdog::EndProbe(CheckerControl* c, bool killIt) {
  WatchdogLock lock(c->childMutex);
  if (c->child <= 0) return;
  if (killIt) kill(c->child, SIGKILL);
  close(c->socket);  // a probe left alive sees the end and exits
  while (waitpid(c->child, nullptr, 0) < 0 && errno == EINTR) {
  }
  c->child = 0;
  c->socket = -1;
}

bool Watchdog::runInCheckChild(const std::function<std::string()>& body, std::string* answer) {
  // Outside a checker thread nobody replaces the probe: one of its own.
  CheckerControl own;
  const bool single = tControl == nullptr;
  CheckerControl* control = single ? &own : tControl;
  int fd;
  {
    WatchdogLock lock(control->childMutex);
    if (control->quit.load()) return false;
    if (control->child == 0 && !StartProbe(control, body)) return false;
    fd = control->socket;
  }
  const char request = 'c';
  unsigned char header[5];
  uint32_t length = 0;
  std::string got;
  bool ok = SendAll(fd, &request, 1) && ReceiveAll(fd, header, sizeof header);
  if (ok) {
    memcpy(&length, header + 1, sizeof length);
    got.resize(length);
    ok = ReceiveAll(fd, &got[0], length);
  }
  // A probe that died (or was killed for the thread's replacement) is
  // replaced at the next call; one that answered serves on.
  if (!ok && !control->quit.load()) EndProbe(control, true);
  if (single) EndProbe(control, false);
  if (!ok || header[0] != 0) return false;
  *answer = got;
  return true;
}

void* checkThread(void* arg) {
  Watchdog* w = static_cast<Watchdog*>(arg);
  WatchdogState* state = w->getState();
  CheckerControl* control = w->m_control;
  tControl = control;
  ZOLT_LOG(w->log_, L::DEBUG, "Thread starts to check if daemon is running");
  for (;;) {
    unsigned long request = 0;
    if (!state->waitReadyToCheck(control->quit, &request)) return nullptr;
    bool running = w->checkRunning();
    {
      WatchdogLock lock(w->m_mutex);
      if (control->quit.load()) return nullptr;
      state->setDoneChecking(running, request);
    }
    if (!running) break;
  }
  ZOLT_LOG(w->log_, L::DEBUG, "Daemon not running. Thread is about to exit");
  return nullptr;
}
