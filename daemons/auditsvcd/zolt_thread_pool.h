// A named pool of worker threads that run zolt::Runnable tasks, one at a time
// per thread.
//
// The pool starts `size` threads, grows on demand up to `maximum` busy
// threads, keeps at most `size` idle ones (a thread that finishes while that
// many are idle ends), blocks a caller of execute() while `maximum` are busy,
// replaces a thread whose task threw, and deletes ended threads lazily. The
// caller of execute() must not hold a lock that a task needs.
//
// Shutdown waits for the busy tasks, then for the idle threads to end, on the
// pool's condition (woken by every thread that returns or ends), without a
// time limit and without spinning.
#ifndef OSTREL_AUDITSVCD_ZOLT_THREAD_POOL_H
#define OSTREL_AUDITSVCD_ZOLT_THREAD_POOL_H

#include <stdexcept>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/runqueue.h"
#include "zolt/thread.h"

namespace zolt {

// Thrown by a pool that is shut down: "No Threads Available".
class NoThreadsAvailable : public Base_Exception, public std::runtime_error {
 public:
  NoThreadsAvailable(const char* file, int line);
  ~NoThreadsAvailable() override;
  const char* what() const noexcept override;
};

class ThreadPool {
 public:
  enum ThreadPoolStateType { Starting = 0, Running = 1, ShuttingDown = 2, ShutDown = 3 };

  class PooledThread : public Thread {
   public:
    explicit PooledThread(ThreadPool* pool);
    ~PooledThread() override;
    void execute(Runnable* task);
    void execute(const std::shared_ptr<Runnable>& task);
    void signalWorker();
    void worker();
    void unexpectedTermination() override;

   private:
    ThreadPool* pool;
    // Held through a pointer: a Thread's destructor may not throw.
    std::unique_ptr<Mutex> threadMutex{new Mutex()};
    Runnable* task = nullptr;
    std::shared_ptr<Runnable> sharedTask;
    LoggerPtr logger;
  };

  // Throws std::invalid_argument when size is 0 or above maximum.
  ThreadPool(const std::string& name, unsigned long size, unsigned long maximum);
  // shutdown(false): busy tasks finish.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void execute(Runnable* task);
  void execute(const std::shared_ptr<Runnable>& task);
  // False when already shut down. With `cancel` busy threads are cancelled.
  bool shutdown(bool cancel);

  ThreadPoolStateType getState();
  void setState(ThreadPoolStateType s);
  bool isShutdown();

  PooledThread* getAThread();
  bool returnToPool(PooledThread* thread);
  void threadExiting(PooledThread* thread);
  void unavoidableThreadDeathImminent(PooledThread* thread);
  bool reapDeadThreads();
  void createThreadInPool(bool signal);

  // Counts, for tests and the log.
  size_t idleCount();
  size_t busyCount();
  size_t deadCount();

 private:
  ThreadPoolStateType state = Starting;
  Mutex stateMutex;
  unsigned long minThreads;
  unsigned long maxThreads;
  unsigned long threadCounter = 0;
  std::string name;
  Mutex poolMutex;
  std::list<PooledThread*> idleThreads;
  std::set<PooledThread*> busyThreads;
  std::set<PooledThread*> deadThreads;
  LoggerPtr logger;
};

void* WorkerStart(void* arg);

}  // namespace zolt

#endif
