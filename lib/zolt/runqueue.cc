// Run queues, time queues and timed events.
#include "zolt/runqueue.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <exception>

#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/global.h"
#include "zolt/log.h"
#include "zolt/thread.h"

namespace zolt {

namespace {

const char* const RUNQUEUE_LOG = "util.runqueue";
const char* const KEY_QUEUE_SIZE = "logger.queue.size";

// The registry of named queues; its mutex is made on first use. Never
// destroyed, so late users at exit find it intact.
struct Registry {
  Mutex* mutex = nullptr;
  std::map<std::string, RunQueue*> queues;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

void LogAt(int level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogAt(int level, int line, const char* format, ...) {
  LoggerPtr lg = getLogger(RUNQUEUE_LOG, false);
  if (!lg || !lg->isLevelEnabled(level)) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  lg->log(level, __FILE__, line, __func__, "%s", buf);
}

// The host-clock deadline of a wait until `due` by Now(): as far from the
// host's time as `due` is from Now(), so a test clock that stands still is
// waited for in host seconds and a step of it needs wake(). The host's time
// is read first: without a test clock the wait ends at `due` or one second
// early (the caller looks again), never late.
struct timespec HostDeadline(time_t due) {
  const time_t host = HostNow();
  struct timespec ts;
  ts.tv_sec = host + (due - Now());
  ts.tv_nsec = 0;
  return ts;
}

}  // namespace

Runnable::~Runnable() = default;
QueueAble::~QueueAble() = default;
bool QueueAble::dedupMe() { return false; }
const std::string& QueueAble::getID() { return EMPTY_STRING; }
long QueueAble::getTimeout() { return 0; }
void QueueAble::setTimeout(long) {}
bool QueueAble::periodic() { return false; }
void QueueAble::updateTimeout() {}
bool QueueAble::keepQueuedItem(long) { return false; }

RunQueue::RunQueue(const std::string& name, unsigned int maxLength, bool quiet)
    : name_(name), maxLength_(maxLength), quiet_(quiet) {}

RunQueue::~RunQueue() {
  Lock lock(mutex_);
}

void RunQueue::logDebug(int line, const char* format, ...) {
  if (quiet_) return;
  LoggerPtr lg = getLogger(RUNQUEUE_LOG, false);
  if (!lg || !lg->isLevelEnabled(Logger::DEBUG)) return;
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  lg->log(Logger::DEBUG, __FILE__, line, __func__, "%s", buf);
}

bool RunQueue::callerIsWorker() {
  Thread* w = worker_.load();
  return w && w == Thread::getSelf() && w->isSelf();
}

size_t RunQueue::size() {
  Lock lock(mutex_);
  return items_.size();
}

void RunQueue::post(const QueueAblePtr& item) {
  if (shuttingDown_.load())
    throw EndOfFileException(-1, "Queue is shutting down", __FILE__, __LINE__,
                             "EndOfFileException", true);
  UnlockableLock lock(mutex_);
  bool worker = callerIsWorker();
  if (!worker && maxLength_ != 0 && items_.size() >= maxLength_) {
    fullWarning_ = true;
    for (int attempt = 0; attempt < MAX_QUEUE_WAIT && throttle_; ++attempt) {
      mutex_.signalAll();
      lock.unLock();
      Thread::sleep(0, attempt * 10000000L);
      lock.relock();
    }
    // A shutdown that began meanwhile has drained the queue already: refuse
    // rather than add an item nobody will run.
    if (shuttingDown_.load()) {
      lock.unLock();
      throw EndOfFileException(-1, "Queue is shutting down", __FILE__, __LINE__,
                               "EndOfFileException", true);
    }
  }
  if (!worker && maxLength_ != 0 && items_.size() >= maxLength_) {
    std::string text = "runqueue full " + std::to_string(items_.size());
    lock.unLock();
    throw BufferFullException(-1, text.c_str(), __FILE__, __LINE__, "BufferFullException",
                              !quiet_);
  }
  if (!doDeDup(item)) {
    items_.push_back(item);
    mutex_.signalAll();
  }
  if (maxLength_ != 0 && items_.size() >= maxLength_ / 2) {
    throttle_ = true;
    lock.unLock();
    if (!worker) Thread::sleep(0, 10000000L);
  }
}

bool RunQueue::doDeDup(const QueueAblePtr& item) {
  if (!item->dedupMe()) return false;
  const std::string& id = item->getID();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->getID() != id) continue;
    if ((*it)->keepQueuedItem(item->getTimeout())) return true;
    items_.erase(it);
    logDebug(__LINE__, "removed duplicate request %s", id.c_str());
    return false;
  }
  return false;
}

void RunQueue::runQueue(int seconds) {
  time_t deadline = Now() + seconds;
  if (!worker_.load()) {
    Thread* self = Thread::getSelf();
    if (self) {
      Thread* expected = nullptr;
      worker_.compare_exchange_strong(expected, self);
    }
  }
  if (!worker_.load()) {
    Lock lock(mutex_);
    if (fullWarning_) {
      if (!quiet_) LogAt(Logger::WARN, __LINE__, "Unable to retrieve thread object.");
      fullWarning_ = false;
    }
    return;
  }
  if (quiet_ && !shuttingDown_.load() && worker_.load() == Thread::getSelf())
    worker_.load()->changePriority(5);

  for (;;) {
    UnlockableLock lock(mutex_);
    if (fullWarning_) {
      if (!quiet_)
        LogAt(Logger::WARN, __LINE__,
              "%s queue is full.  You may need to increase the value of %s in pellum.conf.",
              name_.c_str(), KEY_QUEUE_SIZE);
      fullWarning_ = false;
    }
    if (maxLength_ != 0 && items_.size() <= maxLength_ / 3) throttle_ = false;
    while (items_.empty() && !interrupted_) {
      if (seconds == 0) {
        lock.lock().wait();
      } else {
        struct timespec ts = HostDeadline(deadline);
        lock.lock().wait(&ts);
        if (Now() >= deadline) return;
      }
    }
    if (interrupted_) {
      interrupted_ = false;
      lock.unLock();
      throw QueueInterrupted(0, "QueueInterrupted", __FILE__, __LINE__, "QueueInterrupted",
                             !quiet_);
    }
    QueueAblePtr item = items_.front();
    items_.pop_front();
    lock.unLock();
    try {
      item->run();
    } catch (const ZOLTException& e) {
      logDebug(__LINE__, "unhandled exception %s", e.what());
    }
  }
}

void RunQueue::interrupt() {
  Lock lock(mutex_);
  interrupted_ = true;
  mutex_.signalAll();
}

void RunQueue::wake() {
  Lock lock(mutex_);
  mutex_.signalAll();
}

void RunQueue::pop_back() {
  Lock lock(mutex_);
  if (!items_.empty()) items_.pop_back();
}

bool RunQueue::isEmpty() {
  Lock lock(mutex_);
  return items_.empty();
}

bool RunQueue::isShuttingDown() { return shuttingDown_.load(); }

void RunQueue::shutdown(Thread& worker) {
  shuttingDown_.store(true);
  interrupt();
  worker.join();
  {
    Lock lock(mutex_);
    interrupted_ = false;
  }
  runQueue(-1);
}

RunQueue* RunQueue::getRunQueue(const std::string& name, bool create,
                                unsigned int maxLength) {
  Registry& r = TheRegistry();
  Lock lock(*AllocatingLock::allocateMutex(&r.mutex));
  auto it = r.queues.find(name);
  if (it != r.queues.end()) return it->second;
  if (!create) return nullptr;
  RunQueue* q = new RunQueue(name, maxLength, false);
  LogAt(Logger::DEBUG, __LINE__, "Created new RunQueue %s", name.c_str());
  r.queues[name] = q;
  return q;
}

void RunQueue::delRunQueue(const std::string& name, Thread& worker) {
  Registry& r = TheRegistry();
  RunQueue* q = nullptr;
  {
    Lock lock(*AllocatingLock::allocateMutex(&r.mutex));
    LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: start. gQueues Size=%lu.", name.c_str(),
          static_cast<unsigned long>(r.queues.size()));
    auto it = r.queues.find(name);
    if (it == r.queues.end()) {
      LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: Not found.", name.c_str());
    } else {
      LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: Removing from gQueues", name.c_str());
      q = it->second;
      r.queues.erase(it);
    }
  }
  if (!q) return;
  LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: Shutting down", name.c_str());
  q->shutdown(worker);
  LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: Deleting", name.c_str());
  delete q;
  LogAt(Logger::DEBUG, __LINE__, "delRunQueue %s: end. gQueues Size=%lu.", name.c_str(),
        static_cast<unsigned long>(r.queues.size()));
}

// ---- time queue ----

TimeQueue::TimeQueue(const std::string& name, unsigned int maxLength, bool quiet)
    : RunQueue(name, maxLength, quiet) {}

void TimeQueue::post(const QueueAblePtr& item) {
  if (shuttingDown_.load())
    throw EndOfFileException(-1, "Queue is shutting down", __FILE__, __LINE__,
                             "EndOfFileException", true);
  Lock lock(mutex_);
  if (doDeDup(item)) return;
  long due = item->getTimeout();
  auto it = items_.begin();
  while (it != items_.end() && (*it)->getTimeout() <= due) ++it;
  bool wake = it == items_.begin() || it == items_.end();
  items_.insert(it, item);
  if (wake) mutex_.signalAll();
}

void TimeQueue::runQueue(int seconds) {
  time_t now = Now();
  time_t deadline = now + seconds;
  if (!worker_.load()) {
    Thread* self = Thread::getSelf();
    Thread* expected = nullptr;
    if (self) worker_.compare_exchange_strong(expected, self);
  }
  for (;;) {
    UnlockableLock lock(mutex_);
    bool stop = false;
    while (!items_.empty() && !interrupted_) {
      QueueAblePtr item = items_.front();
      if (item->getTimeout() > now) break;
      items_.pop_front();
      lock.unLock();
      try {
        item->run();
      } catch (const std::exception& e) {
        logDebug(__LINE__, "unhandled exception %s", e.what());
      } catch (...) {
        logDebug(__LINE__, "Timequeue::runQueue: got unknown exception");
      }
      lock.relock();
      if (!shuttingDown_.load() && item->periodic()) {
        item->updateTimeout();
        try {
          post(item);
        } catch (const EndOfFileException&) {
        } catch (const std::exception& e) {
          if (!quiet_)
            LogAt(Logger::ERROR, __LINE__, "Timequeue::runQueue: (post periodic) %s",
                  e.what());
        }
      }
      now = Now();
      if (now >= deadline) {
        stop = true;
        break;
      }
    }
    if (stop) return;
    if (interrupted_) break;
    now = Now();
    if (now >= deadline) return;
    time_t wakeAt = deadline;
    if (!items_.empty() && items_.front()->getTimeout() < deadline)
      wakeAt = items_.front()->getTimeout();
    struct timespec ts = HostDeadline(wakeAt);
    lock.lock().wait(&ts);
    now = Now();
  }
  {
    Lock lock(mutex_);
    interrupted_ = false;
  }
  throw QueueInterrupted(0, "QueueInterrupted", __FILE__, __LINE__, "QueueInterrupted",
                         !quiet_);
}

TimeQueue* TimeQueue::getTimeQueue(const std::string& name, bool create,
                                   unsigned int maxLength) {
  Registry& r = TheRegistry();
  Lock lock(*AllocatingLock::allocateMutex(&r.mutex));
  auto it = r.queues.find(name);
  if (it != r.queues.end()) return dynamic_cast<TimeQueue*>(it->second);
  if (!create) return nullptr;
  TimeQueue* q = new TimeQueue(name, maxLength, false);
  LogAt(Logger::DEBUG, __LINE__, "Created new TimeQueue %s", name.c_str());
  r.queues[name] = q;
  return q;
}

bool TimeQueue::postEvent(const char* name, long delay, void (*function)(void*), void* arg,
                          bool dedup, bool periodic) {
  TimeQueue* q = getTimeQueue("daemon", false, 0);
  if (!q) return false;
  try {
    q->post(std::make_shared<TimedEvent>(name ? name : "", delay, function, arg, dedup,
                                         periodic));
    return true;
  } catch (const EndOfFileException&) {
    return false;
  } catch (const std::exception& e) {
    LogAt(Logger::ERROR, __LINE__, "postEvent: %s", e.what());
    return false;
  }
}

TimedEvent::TimedEvent(const std::string& name, long delay, void (*function)(void*),
                       void* arg, bool dedup, bool periodic)
    : name_(name),
      delay_(delay),
      function_(function),
      arg_(arg),
      dedup_(dedup),
      periodic_(periodic),
      due_(Now() + delay) {}

void TimedEvent::run() {
  if (function_) function_(arg_);
}

void TimedEvent::updateTimeout() { due_ = Now() + delay_; }

}  // namespace zolt
