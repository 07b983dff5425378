// Recursive mutexes with one condition variable, and their scoped locks.
#include "zolt/clock.h"
#include "zolt/mutex.h"

#include <errno.h>
#include <time.h>

#include "zolt/error_util.h"
#include "zolt/thread.h"

namespace zolt {

namespace {

inline void Check(int rc) {
  if (rc != 0) ZOLT_THROW_OSCALL(rc);
}

}  // namespace

Mutex::Mutex() {
  if (!Thread::ThreadsSupported()) return;
  pthread_mutexattr_t attr;
  Check(pthread_mutexattr_init(&attr));
  int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  Check(rc);
  rc = pthread_cond_init(&cond_, nullptr);
  if (rc != 0) {
    pthread_mutex_destroy(&mutex_);
    ZOLT_THROW_OSCALL(rc);
  }
}

Mutex::~Mutex() noexcept(false) {
  if (!Thread::ThreadsSupported()) return;
  int rc = pthread_mutex_destroy(&mutex_);
  int rc2 = pthread_cond_destroy(&cond_);
  Check(rc);
  Check(rc2);
}

void Mutex::lock() {
  Check(pthread_mutex_lock(&mutex_));
  ++count_;
  owner_ = pthread_self();
}

void Mutex::unLock() {
  assertIsLockedInCurrentThread();
  if (--count_ == 0) owner_ = 0;
  Check(pthread_mutex_unlock(&mutex_));
}

bool Mutex::tryLock() {
  int rc = pthread_mutex_trylock(&mutex_);
  if (rc == EBUSY) return false;
  Check(rc);
  ++count_;
  owner_ = pthread_self();
  return true;
}

bool Mutex::wait(const struct timespec* deadline) {
  assertIsLockedInCurrentThread();
  int count = count_;
  pthread_t owner = owner_;
  count_ = 0;
  owner_ = 0;
  int rc = deadline ? pthread_cond_timedwait(&cond_, &mutex_, deadline)
                    : pthread_cond_wait(&cond_, &mutex_);
  count_ = count;
  owner_ = owner;
  if (rc == ETIMEDOUT) return false;
  Check(rc);
  return true;
}

void Mutex::signalOne() {
  assertIsLockedInCurrentThread();
  if (Thread::ThreadsActive()) Check(pthread_cond_signal(&cond_));
}

void Mutex::signalAll() {
  assertIsLockedInCurrentThread();
  if (Thread::ThreadsSupported()) Check(pthread_cond_broadcast(&cond_));
}

MaxWaitMutex::MaxWaitMutex(int maxWaiters) : maxWaiters_(maxWaiters) {}

MaxWaitMutex::~MaxWaitMutex() noexcept(false) = default;

bool MaxWaitMutex::addWaiter() {
  if (!Thread::ThreadsSupported() || maxWaiters_ == 0) return false;
  if (lockCount() > 0 && pthread_equal(owner(), pthread_self())) return false;
  Lock lock(counterMutex_);
  if (waiters_ >= maxWaiters_)
    ZOLT_THROW(TryAgainException, EAGAIN,
               "too many clients waiting for mutex (configure more threads?)");
  ++waiters_;
  return true;
}

void MaxWaitMutex::subWaiter() {
  if (!Thread::ThreadsSupported()) return;
  Lock lock(counterMutex_);
  --waiters_;
}

void MaxWaitMutex::lock() {
  if (!Thread::ThreadsSupported()) return;
  bool counted = addWaiter();
  try {
    Mutex::lock();
  } catch (...) {
    if (counted) subWaiter();
    throw;
  }
  if (counted) subWaiter();
}

bool MaxWaitMutex::tryLock() {
  if (!Thread::ThreadsSupported()) return true;
  bool counted = addWaiter();
  bool ok;
  try {
    ok = Mutex::tryLock();
  } catch (...) {
    if (counted) subWaiter();
    throw;
  }
  if (counted) subWaiter();
  return ok;
}

Lock::Lock(Mutex& mutex) : mutex_(&mutex), savedCancelState_(0), locked_(false) {
  doLock();
}

Lock::Lock(Mutex& mutex, long sec, long nsec)
    : mutex_(&mutex), savedCancelState_(0), locked_(false) {
  if (!Thread::ThreadsSupported()) return;
  struct timespec pause;
  pause.tv_sec = sec;
  pause.tv_nsec = nsec;
  if (sec == 0 && nsec == 0) {
    pause.tv_sec = DEFAULT_TRY_LOCK_SLEEP_SEC;
    pause.tv_nsec = DEFAULT_TRY_LOCK_SLEEP_NSEC;
  }
  Check(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &savedCancelState_));
  try {
    while (!mutex_->tryLock()) {
      if (nanosleep(&pause, nullptr) != 0 && errno != EINTR) ZOLT_THROW_OSCALL(errno);
    }
  } catch (...) {
    int ignored;
    pthread_setcancelstate(savedCancelState_, &ignored);
    throw;
  }
  locked_ = true;
}

// The destructor restores the cancellation state but is no cancellation
// point itself: a cancellation unwinding out of a destructor (often inside an
// object whose own destructor cannot throw) would end the process. A pending
// request takes effect at the thread's next cancellation point.
Lock::~Lock() noexcept(false) { release(false); }

void Lock::doLock() {
  if (!Thread::ThreadsSupported()) return;
  Check(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &savedCancelState_));
  try {
    mutex_->lock();
  } catch (...) {
    int ignored;
    pthread_setcancelstate(savedCancelState_, &ignored);
    throw;
  }
  locked_ = true;
}

void Lock::unLock() { release(true); }

void Lock::release(bool cancellationPoint) {
  if (!locked_ || !Thread::ThreadsSupported()) return;
  locked_ = false;
  mutex_->unLock();
  if (savedCancelState_ == PTHREAD_CANCEL_ENABLE) {
    int ignored;
    Check(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored));
    if (cancellationPoint) pthread_testcancel();
  }
}

void Lock::wait() { mutex_->wait(nullptr); }

bool Lock::wait(const struct timespec* deadline) { return mutex_->wait(deadline); }

bool Lock::wait(long sec, long nsec) {
  struct timespec deadline;
  deadline.tv_sec = HostNow() + sec;
  deadline.tv_nsec = nsec;
  return mutex_->wait(&deadline);
}

void Lock::signalAll() { mutex_->signalAll(); }

Mutex* AllocatingLock::allocateMutex(Mutex** mutex) {
  if (*mutex == nullptr) *mutex = new Mutex();
  return *mutex;
}

}  // namespace zolt
