// A pool of worker threads that run one task each at a time.
//
// The pool starts `initial` threads and grows up to `maximum` when every
// thread is busy; it never queues: execute() hands the task to an idle thread
// (starting a new one while below the maximum) or throws NoThreadsAvailable.
// Threads carry the pool's name ("<name>-<n>") for logging. shutdown() stops
// taking tasks, waits for the running ones to end and joins every thread;
// the destructor calls it.
#ifndef OSTREL_PLATFORM_LIBULMO_TORVIC_THREAD_POOL_H
#define OSTREL_PLATFORM_LIBULMO_TORVIC_THREAD_POOL_H

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/libmirx/torvic_runqueue.h"
#include "ulmo/torvic_exception.h"

// Every thread of the pool is busy and it is at its maximum size (or shut
// down).
class NoThreadsAvailable : public TORVICException {
 public:
  explicit NoThreadsAvailable(const char* message);
  ~NoThreadsAvailable() override;
};

class ThreadPool {
 public:
  // `initial` is raised to 0 and `maximum` to at least 1 and `initial`.
  ThreadPool(const std::string& name, int initial, int maximum);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the task on a pool thread; an exception leaving it is logged and
  // dropped. Throws NoThreadsAvailable when no thread is free.
  void execute(std::shared_ptr<torvic::Runnable> task);
  // Called by a worker each time it is free again after a task, outside the
  // pool's lock: for a caller whose execute() was refused to try again. Set
  // before the first execute().
  void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }
  // Refuses new tasks, waits until the running ones end and joins the
  // threads. `immediate` only skips the log line; a running task is never cut
  // short (its connection would be left half served). Later calls do nothing.
  void shutdown(bool immediate);

  const std::string& name() const { return name_; }
  int size();
  int busy();
  // How many more tasks execute() would take now (idle threads and those it
  // may still start); 0 once shut down.
  int spare();

 private:
  struct Worker;
  void startWorker();
  void workerLoop(Worker* w);

  const std::string name_;
  const int maximum_;
  std::mutex mutex_;
  std::condition_variable idle_;  // busy_ fell to 0 while stopping
  std::function<void()> idleHook_;
  std::list<std::unique_ptr<Worker>> workers_;
  int busy_ = 0;
  int started_ = 0;
  bool stopping_ = false;
};

#endif
