// Threads and locks of the directory-client programs: the auditing
// framework's named threads, recursive mutexes and scoped locks, and a mutex
// with a limit on its waiting threads.
#ifndef OSTREL_PLATFORM_LIBMIRX_TORVIC_THREAD_H
#define OSTREL_PLATFORM_LIBMIRX_TORVIC_THREAD_H

#include "zolt/mutex.h"
#include "zolt/thread.h"

namespace torvic {

// A named thread of the framework, with the processor count it may run on.
class Thread : public zolt::Thread {
 public:
  // Processor cores this process may run on (its affinity mask), at least 1.
  static int numCpuCoreInUse();
  // The thread was cancelled (cancel() or kill()) while its function ran.
  bool isCancelled() const { return cancelRequested(); }
};
typedef zolt::Mutex Mutex;
typedef zolt::Lock Lock;
typedef zolt::UnlockableLock UnlockableLock;

// A recursive mutex that admits at most `maxWaiters` threads waiting for it
// (a negative limit is taken as 0: nobody may wait). A thread that would be
// one waiter too many gets torvic::TryAgainException (code EAGAIN) at once;
// the owner locking it again never waits and is not counted.
class MaxWaitMutex : public Mutex {
 public:
  explicit MaxWaitMutex(int maxWaiters);
  ~MaxWaitMutex() noexcept(false) override;

  void lock() override;

  int maxWaiters() const { return maxWaiters_; }
  int waiters();

 private:
  const int maxWaiters_;
  Mutex counter_;
  int waiters_ = 0;
};

}  // namespace torvic

#endif
