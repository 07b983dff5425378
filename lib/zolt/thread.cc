// Named POSIX threads.
#include "zolt/thread.h"

#include <cxxabi.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace zolt {

std::atomic<int> Thread::m_threadsActive{0};
bool Thread::m_threadSupportKnown = false;
bool Thread::m_threadsSupported = false;

namespace {

const char* const THREAD_LOG = "util.thread";
const char* const KEY_STACKSIZE = "zolt.clients.threads.stacksize";
const char* const KEY_PRIORITY = "zolt.clients.threads.priority";

pthread_key_t gSelfKey;
pthread_once_t gSelfKeyOnce = PTHREAD_ONCE_INIT;

void MakeSelfKey() { pthread_key_create(&gSelfKey, ThreadCancelCleanup); }

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

void ThreadCancelCleanup(void* object) {
  Thread* t = static_cast<Thread*>(object);
  if (!t) return;
  t->unexpectedTermination();
  t->running_.store(false);
}

// The cancellation unwind carries no exception object, which the null check
// of the undefined-behaviour sanitizer reports at its handler: not checked here.
__attribute__((no_sanitize("null"))) void* ThreadStart(void* object) {
  Thread* t = static_cast<Thread*>(object);
  LoggerPtr lg = getLogger(THREAD_LOG, false);
  while (t->id_.load() == 0) {
    int rc = sched_yield();
    if (rc != 0) {
      int err = errno;
      ZOLT_LOG(lg, Logger::DEBUG, "Sched_yield() return failure unexpectedly (%d). %s",
               rc, ErrnoText(err).c_str());
    }
  }
  pthread_once(&gSelfKeyOnce, MakeSelfKey);
  pthread_setspecific(gSelfKey, t);
  t->running_.store(true);
  void* result = nullptr;
  try {
    result = t->function_(t->arg_);
  } catch (abi::__forced_unwind&) {
    // Cancellation or pthread_exit: the key's destructor reports it.
    throw;
  } catch (const std::exception& e) {
    ZOLT_LOG(lg, Logger::ERROR, "thread %s ended by an exception: %s",
             t->name_.c_str(), e.what());
    pthread_setspecific(gSelfKey, nullptr);
    t->unexpectedTermination();
    t->running_.store(false);
    return nullptr;
  } catch (...) {
    ZOLT_LOG(lg, Logger::ERROR, "thread %s ended by an unknown exception",
             t->name_.c_str());
    pthread_setspecific(gSelfKey, nullptr);
    t->unexpectedTermination();
    t->running_.store(false);
    return nullptr;
  }
  pthread_setspecific(gSelfKey, nullptr);
  t->running_.store(false);
  return result;
}

Thread::Thread() { m_threadsActive.fetch_add(1); }

Thread::~Thread() {
  int n = m_threadsActive.load();
  while (n > 0 && !m_threadsActive.compare_exchange_weak(n, n - 1)) {
  }
}

void Thread::unexpectedTermination() {}

void Thread::start(const char* name, StartFunction function, void* arg, int) {
  LoggerPtr lg = getLogger(THREAD_LOG, false);
  function_ = function;
  arg_ = arg;
  if (name) name_ = name;

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) ZOLT_THROW_OSCALL(rc);

  Properties& props = Props();
  int stack = props.getInt(KEY_STACKSIZE, 0);
  if (stack > 0) {
    if (pthread_attr_setstacksize(&attr, static_cast<size_t>(stack)) != 0)
      ZOLT_LOG(lg, Logger::DEBUG,
               "Failed to set the thread stack size, using system default");
    else
      ZOLT_LOG(lg, Logger::DEBUG, "Set the pthread stack size to %d", stack);
  }
  bool fifo = props.getBool(KEY_PRIORITY, false);
  if (fifo) {
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &sp);
  }

  pthread_t id = 0;
  rc = pthread_create(&id, &attr, ThreadStart, this);
  if (rc != 0 && fifo) {
    // Real-time scheduling needs privileges the process may lack: run with
    // the default attributes rather than not at all.
    ZOLT_LOG(lg, Logger::DEBUG, "real-time thread priority refused (%d), using default",
             rc);
    pthread_attr_destroy(&attr);
    pthread_attr_init(&attr);
    if (stack > 0) pthread_attr_setstacksize(&attr, static_cast<size_t>(stack));
    rc = pthread_create(&id, &attr, ThreadStart, this);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
  joined_ = false;
  id_.store(id);
}

void Thread::join() {
  if (joined_ || id_.load() == 0) return;
  int rc = pthread_join(id_.load(), nullptr);
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
  joined_ = true;
}

void Thread::detach() {
  if (joined_ || id_.load() == 0) return;
  int rc = pthread_detach(id_.load());
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
  joined_ = true;
}

void Thread::cancel() {
  if (!running_.load()) return;
  cancelRequested_.store(true);
  int rc = pthread_cancel(id_.load());
  if (rc != 0 && rc != ESRCH) ZOLT_THROW_OSCALL(rc);
}

void Thread::kill() {
  cancel();
  join();
}

bool Thread::isSelf() const {
  pthread_t id = id_.load();
  return id != 0 && pthread_equal(id, pthread_self());
}

Thread* Thread::getSelf() {
  pthread_once(&gSelfKeyOnce, MakeSelfKey);
  return static_cast<Thread*>(pthread_getspecific(gSelfKey));
}

void Thread::disableKill() {
  int old;
  int rc = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
}

void Thread::enableKill() {
  int old;
  int rc = pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
  pthread_testcancel();
}

void Thread::yield() {
  pthread_testcancel();
  if (sched_yield() != 0) ZOLT_THROW_OSCALL(errno);
}

bool Thread::sleep(long sec, long nsec) {
  pthread_testcancel();
  struct timespec ts;
  ts.tv_sec = sec;
  ts.tv_nsec = nsec;
  bool done = true;
  if (nanosleep(&ts, nullptr) != 0) {
    int err = errno;
    if (err != EINTR) ZOLT_THROW_OSCALL(err);
    done = false;
  }
  pthread_testcancel();
  return done;
}

bool Thread::sleep(long sec, int msec, int usec, int nsec) {
  return sleep(sec, (static_cast<long>(msec) * 1000 + usec) * 1000 + nsec);
}

void Thread::changePriority(int delta) {
  if (!Props().getBool(KEY_PRIORITY, false)) return;
  LoggerPtr lg = getLogger(THREAD_LOG, false);
  const char* dir = delta <= 0 ? "Decrease" : "Increase";
  int policy;
  struct sched_param sp;
  int rc = pthread_getschedparam(pthread_self(), &policy, &sp);
  if (rc != 0) {
    ZOLT_LOG(lg, Logger::DEBUG, "Can't determine previous thread priority: %d", rc);
    return;
  }
  sp.sched_priority += delta;
  rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  if (rc != 0)
    ZOLT_LOG(lg, Logger::DEBUG, "%s thread priority failed: %d", dir, rc);
  else
    ZOLT_LOG(lg, Logger::DEBUG, "%s thread priority to %d", dir, sp.sched_priority);
}

void Thread::DetermineThreadSupport() {
  pthread_t a = pthread_self();
  pthread_t b = pthread_self();
  m_threadsSupported = pthread_equal(a, b) != 0;
  m_threadSupportKnown = true;
}

bool Thread::ThreadsSupported() {
  if (!m_threadSupportKnown) DetermineThreadSupport();
  return m_threadsSupported;
}

bool Thread::ThreadsActive() { return m_threadsActive.load() > 0; }

void Thread::SetThreadsActive(bool active) {
  if (active)
    m_threadsActive.fetch_add(1);
  else
    m_threadsActive.store(0);
}

namespace {

// A processor counts as on line unless its sysfs "online" file says 0 (the
// boot processor usually has no such file).
bool ProcessorOnline(int id, bool* exists) {
  char path[80];
  snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d", id);
  *exists = access(path, F_OK) == 0;
  if (!*exists) return false;
  snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/online", id);
  FILE* f = fopen(path, "re");
  if (!f) return true;
  int c = fgetc(f);
  fclose(f);
  return c != '0';
}

}  // namespace

void Thread::SetMonoProcessor(bool mono) {
  LoggerPtr lg = getLogger(THREAD_LOG, false);
  if (!mono) {
    cpu_set_t set;
    CPU_ZERO(&set);
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n < 1 || n > CPU_SETSIZE) n = CPU_SETSIZE;
    for (long i = 0; i < n; ++i) CPU_SET(i, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
      ZOLT_LOG(lg, Logger::WARN, "Unable to release binding to processor: %s",
               ErrnoText(errno).c_str());
    return;
  }
  for (int pass = 0; pass < 2; ++pass) {
    errno = 0;
    long count = sysconf(_SC_NPROCESSORS_CONF);
    if (count < 0) {
      ZOLT_LOG(lg, Logger::DEBUG, "System did not report number of processors: %s ",
               ErrnoText(errno).c_str());
      count = 65535;
    } else {
      ZOLT_LOG(lg, Logger::DEBUG, "Number of processors: %d", static_cast<int>(count));
    }
    if (count == 1) return;
    // Linux numbers processors densely: the highest id is count - 1.
    long maxId = count - 1;
    ZOLT_LOG(lg, Logger::DEBUG, "Maximum processor ID: %d", static_cast<int>(maxId));
    long found = 0;
    for (long id = 0; id <= maxId && id < CPU_SETSIZE && found < count; ++id) {
      bool exists;
      bool online = ProcessorOnline(static_cast<int>(id), &exists);
      if (!exists) continue;
      ++found;
      ZOLT_LOG(lg, Logger::DEBUG, "Processor %d is %s", static_cast<int>(id),
               online ? "online" : "offline");
      if (!online) continue;
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(id, &set);
      if (sched_setaffinity(0, sizeof set, &set) == 0) {
        ZOLT_LOG(lg, Logger::INFO, "Bound to processor %d", static_cast<int>(id));
        return;
      }
      ZOLT_LOG(lg, Logger::WARN, "Unable to bind to processor %d: %s",
               static_cast<int>(id), ErrnoText(errno).c_str());
    }
  }
  ZOLT_LOG(lg, Logger::ERROR,
           "Unable to bind to any processor.  Continuing without setting processor "
           "affinity");
}

}  // namespace zolt
