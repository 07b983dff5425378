#include "platform/libmirx/torvic_thread.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include "ulmo/torvic_exception.h"

namespace torvic {

int Thread::numCpuCoreInUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

MaxWaitMutex::MaxWaitMutex(int maxWaiters) : maxWaiters_(maxWaiters < 0 ? 0 : maxWaiters) {}

MaxWaitMutex::~MaxWaitMutex() noexcept(false) = default;

int MaxWaitMutex::waiters() {
  Lock lock(counter_);
  return waiters_;
}

void MaxWaitMutex::lock() {
  // Free, or already held by this thread (the mutex is recursive).
  if (Mutex::tryLock()) return;
  {
    Lock lock(counter_);
    if (waiters_ >= maxWaiters_)
      throw TryAgainException(EAGAIN,
                              "too many clients waiting for mutex (configure more threads?)",
                              __FILE__, __LINE__, "TryAgainException");
    ++waiters_;
  }
  try {
    Mutex::lock();
  } catch (...) {
    Lock lock(counter_);
    --waiters_;
    throw;
  }
  Lock lock(counter_);
  --waiters_;
}

}  // namespace torvic
