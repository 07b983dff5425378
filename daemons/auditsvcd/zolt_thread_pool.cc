#include "daemons/auditsvcd/zolt_thread_pool.h"

#include <time.h>

#include "zolt/clock.h"

namespace zolt {

namespace {

const char* const kPoolLog = "util.threadpool";
const char* const kThreadLog = "util.threadpool.thread";

// A short bounded wait on `lock`'s condition: shutdown's wake-ups come from
// the threads, and a thread is marked not running just after its last one.
void waitBriefly(Lock& lock) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += 10 * 1000 * 1000;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  lock.wait(&deadline);
}

}  // namespace

NoThreadsAvailable::NoThreadsAvailable(const char* file, int line)
    : Base_Exception(file, line, "No Threads Available", "NoThreadsAvailable", 0, true),
      std::runtime_error("") {}

NoThreadsAvailable::~NoThreadsAvailable() = default;

const char* NoThreadsAvailable::what() const noexcept { return Base_Exception::what(); }

ThreadPool::PooledThread::PooledThread(ThreadPool* owner)
    : pool(owner), logger(getLogger(kThreadLog, false)) {}

ThreadPool::PooledThread::~PooledThread() = default;

void ThreadPool::PooledThread::execute(Runnable* t) {
  Lock lock(*threadMutex);
  sharedTask.reset();
  task = t;
  threadMutex->signalOne();
}

void ThreadPool::PooledThread::execute(const std::shared_ptr<Runnable>& t) {
  Lock lock(*threadMutex);
  sharedTask = t;
  task = t.get();
  threadMutex->signalOne();
}

void ThreadPool::PooledThread::signalWorker() {
  Lock lock(*threadMutex);
  threadMutex->signalOne();
}

void ThreadPool::PooledThread::worker() {
  const char* n = getName().c_str();
  ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s] = %lu\n", n,
           static_cast<unsigned long>(pthread_self()));
  Runnable* current = nullptr;
  for (;;) {
    if (current != nullptr) {
      ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s]: run task\n", n);
      current->run();
      ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s]: run returned\n", n);
    }
    Lock lock(*threadMutex);
    if (current != nullptr) {
      task = nullptr;
      current = nullptr;
      sharedTask.reset();
      if (!pool->returnToPool(this)) break;
    } else {
      current = task;
    }
    if (pool->isShutdown()) {
      if (current != nullptr && !pool->returnToPool(this)) {
        ZOLT_LOG(logger, Logger::TRACE,
                 "PooledThread::worker[%s]: shutdown, but fail to return thread to pool\n", n);
      } else {
        ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s]: shutdown\n", n);
      }
      break;
    }
    if (current == nullptr) {
      ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s]: begin wait\n", n);
      lock.wait();
      ZOLT_LOG(logger, Logger::TRACE, "PooledThread::worker[%s]: wait returned\n", n);
    }
  }
  pool->threadExiting(this);
}

void ThreadPool::PooledThread::unexpectedTermination() {
  Thread::unexpectedTermination();
  pool->unavoidableThreadDeathImminent(this);
}

void* WorkerStart(void* arg) {
  ThreadPool::PooledThread* t = static_cast<ThreadPool::PooledThread*>(arg);
  t->detach();
  t->worker();
  return nullptr;
}

ThreadPool::ThreadPool(const std::string& poolName, unsigned long size, unsigned long maximum)
    : minThreads(size), maxThreads(maximum), name(poolName), logger(getLogger(kPoolLog, false)) {
  if (size == 0 || size > maximum) {
    throw std::invalid_argument("minThreads must be greater than 0 and less than maxThreads.");
  }
  setState(Starting);
  for (unsigned long i = 0; i < size; ++i) createThreadInPool(true);
  setState(Running);
}

ThreadPool::~ThreadPool() { shutdown(false); }

ThreadPool::ThreadPoolStateType ThreadPool::getState() {
  Lock lock(stateMutex);
  return state;
}

void ThreadPool::setState(ThreadPoolStateType s) {
  Lock lock(stateMutex);
  state = s;
}

bool ThreadPool::isShutdown() { return getState() > Running; }

size_t ThreadPool::idleCount() {
  Lock lock(poolMutex);
  return idleThreads.size();
}

size_t ThreadPool::busyCount() {
  Lock lock(poolMutex);
  return busyThreads.size();
}

size_t ThreadPool::deadCount() {
  Lock lock(poolMutex);
  return deadThreads.size();
}

void ThreadPool::createThreadInPool(bool signal) {
  {
    Lock lock(poolMutex);
    PooledThread* t = new PooledThread(this);
    idleThreads.push_back(t);
    std::string threadName = name + "-" + std::to_string(threadCounter++);
    t->start(threadName.c_str(), WorkerStart, t, 50);
    ZOLT_LOG(logger, Logger::DEBUG, "Created thread %s", threadName.c_str());
  }
  if (signal && getState() == Running) {
    Lock lock(poolMutex);
    poolMutex.signalAll();
  }
}

ThreadPool::PooledThread* ThreadPool::getAThread() {
  Lock lock(poolMutex);
  if (isShutdown()) throw NoThreadsAvailable(__FILE__, __LINE__);
  if (!reapDeadThreads()) {
    ZOLT_LOG(logger, Logger::DEBUG, "ReapDeadThreads failed. Some dead threads remain.");
  }
  if (!busyThreads.empty()) {
    ZOLT_LOG(logger, Logger::DEBUG, "Pool size %ld/%ld, busy size %ld/%ld",
             static_cast<long>(idleThreads.size()), static_cast<long>(minThreads),
             static_cast<long>(busyThreads.size()), static_cast<long>(maxThreads));
  }
  while (idleThreads.empty() && busyThreads.size() >= maxThreads && !isShutdown()) {
    ZOLT_LOG(logger, Logger::INFO, "%ld threads busy. If this happens often, increase max thread count",
             static_cast<long>(busyThreads.size()));
    ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::getAThread: none available, waiting\n");
    time_t before = logger && logger->isLevelEnabled(Logger::DEBUG) ? zolt::HostNow() : 0;
    lock.wait();
    ZOLT_LOG(logger, Logger::DEBUG, "requestor waited %ld seconds for a thread",
             static_cast<long>(zolt::HostNow() - before));
  }
  if (isShutdown()) throw NoThreadsAvailable(__FILE__, __LINE__);
  if (idleThreads.empty()) createThreadInPool(false);
  PooledThread* t = idleThreads.front();
  idleThreads.pop_front();
  busyThreads.insert(t);
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::getAThread[%s]: pool -> busy\n", t->getName().c_str());
  return t;
}

void ThreadPool::execute(Runnable* task) { getAThread()->execute(task); }

void ThreadPool::execute(const std::shared_ptr<Runnable>& task) { getAThread()->execute(task); }

bool ThreadPool::returnToPool(PooledThread* t) {
  Lock lock(poolMutex);
  bool result = true;
  if (busyThreads.erase(t) > 0) {
    if (idleThreads.size() < minThreads) {
      idleThreads.push_back(t);
      ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::returnToPool[%s]: busy -> pool\n", t->getName().c_str());
    } else {
      ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::returnToPool[%s]: pool full\n", t->getName().c_str());
      result = false;
    }
  } else {
    ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::returnToPool[%s]: was not busy\n", t->getName().c_str());
    result = false;
  }
  poolMutex.signalAll();
  return result;
}

void ThreadPool::threadExiting(PooledThread* t) {
  Lock lock(poolMutex);
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::threadExiting[%s]\n", t->getName().c_str());
  if (busyThreads.erase(t) == 0) idleThreads.remove(t);
  deadThreads.insert(t);
  poolMutex.signalAll();
}

void ThreadPool::unavoidableThreadDeathImminent(PooledThread* t) {
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::unavoidableThreadDeathImminent[%s]\n", t->getName().c_str());
  threadExiting(t);
  bool replace = false;
  {
    Lock lock(poolMutex);
    replace = !isShutdown() && idleThreads.size() < minThreads;
  }
  if (replace) createThreadInPool(true);
}

bool ThreadPool::reapDeadThreads() {
  Lock lock(poolMutex);
  for (bool found = true; found;) {
    found = false;
    for (PooledThread* t : deadThreads) {
      if (!t->isRunning()) {
        ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::reap[%s]\n", t->getName().c_str());
        deadThreads.erase(t);
        delete t;
        found = true;
        break;
      }
    }
  }
  return deadThreads.empty();
}

bool ThreadPool::shutdown(bool cancel) {
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown(%d)\n", cancel ? 1 : 0);
  {
    Lock lock(stateMutex);
    if (state > Running) return false;
    state = ShuttingDown;
  }
  Lock lock(poolMutex);
  poolMutex.signalAll();
  if (cancel) {
    ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: cancel threads\n");
    for (PooledThread* t : busyThreads) t->cancel();
  }
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: wait for busy threads\n");
  while (!busyThreads.empty()) lock.wait();
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: signal idle threads\n");
  for (PooledThread* t : idleThreads) t->signalWorker();
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: wait for idle threads\n");
  while (!idleThreads.empty()) lock.wait();
  for (;;) {
    ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: dead threads remaining: %ld\n",
             static_cast<long>(deadThreads.size()));
    if (reapDeadThreads()) break;
    waitBriefly(lock);
  }
  ZOLT_LOG(logger, Logger::TRACE, "ThreadPool::shutdown: done\n");
  setState(ShutDown);
  return true;
}

}  // namespace zolt
