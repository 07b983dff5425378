// Recursive mutexes with one condition variable, and their scoped locks.
//
// zolt::Mutex wraps a recursive POSIX mutex and a condition variable and keeps
// the owner's lock count. zolt::Lock is the scoped lock that nearly all code
// uses: it keeps the holding thread from being cancelled while the mutex is
// held. In a process without thread support the mutex is never initialised and
// the scoped locks do nothing. Every failing POSIX call throws
// zolt::SystemException ("OS call failed: <system text>", code = error number).
#ifndef OSTREL_ZOLT_MUTEX_H
#define OSTREL_ZOLT_MUTEX_H

#include <pthread.h>
#include <time.h>

namespace zolt {

// Pause between attempts of the polling Lock constructor when it is given 0, 0.
constexpr long DEFAULT_TRY_LOCK_SLEEP_SEC = 0;
constexpr long DEFAULT_TRY_LOCK_SLEEP_NSEC = 10000000;

class Mutex {
 public:
  Mutex();
  virtual ~Mutex() noexcept(false);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  virtual void lock();
  virtual void unLock();
  // False when another thread holds the mutex.
  virtual bool tryLock();

  // Waits on the condition; the caller holds the mutex. With a null deadline
  // waits for a signal and returns true; otherwise returns false when the
  // absolute (CLOCK_REALTIME) deadline passed.
  bool wait(const struct timespec* deadline);
  // Wakes one waiter, only while thread objects exist.
  void signalOne();
  // Wakes all waiters.
  void signalAll();
  void assertIsLockedInCurrentThread() const {}

  // How many times the owner holds the mutex (0 when free).
  int lockCount() const { return count_; }
  // The owning thread, or 0.
  pthread_t owner() const { return owner_; }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int count_ = 0;
  pthread_t owner_ = 0;
};

// A mutex that refuses new waiters beyond a limit with zolt::TryAgainException
// (code EAGAIN, "too many clients waiting for mutex (configure more threads?)").
class MaxWaitMutex : public Mutex {
 public:
  // maxWaiters 0: no limit.
  explicit MaxWaitMutex(int maxWaiters);
  ~MaxWaitMutex() noexcept(false) override;

  void lock() override;
  bool tryLock() override;

  // Registers the caller as a waiter; false when it is not counted (no limit,
  // or it already owns the mutex). Throws TryAgainException at the limit.
  bool addWaiter();
  void subWaiter();

 private:
  int maxWaiters_;
  Mutex counterMutex_;
  int waiters_ = 0;
};

// Scoped lock. Cancellation of the holding thread is disabled while it holds
// the mutex and restored when it lets go; unLock() then passes a cancellation
// point, the destructor does not (a request waits for the next one).
class Lock {
 public:
  explicit Lock(Mutex& mutex);
  // Takes the mutex by polling tryLock, pausing sec/nsec between attempts
  // (10 ms when both are 0); no overall time limit.
  Lock(Mutex& mutex, long sec, long nsec);
  ~Lock() noexcept(false);
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void doLock();
  void unLock();
  bool isLocked() const { return locked_; }

  void wait();
  bool wait(const struct timespec* deadline);
  // Deadline: HostNow() + sec seconds, and nsec nanoseconds as given.
  bool wait(long sec, long nsec);
  void signalAll();

 private:
  void release(bool cancellationPoint);

  Mutex* mutex_;
  int savedCancelState_;
  bool locked_;
};

// A scoped lock that can be released and taken again before its scope ends.
class UnlockableLock {
 public:
  explicit UnlockableLock(Mutex& mutex) : lock_(mutex) {}
  void unLock() { lock_.unLock(); }
  void relock() { lock_.doLock(); }
  bool isLocked() const { return lock_.isLocked(); }
  Lock& lock() { return lock_; }

 private:
  Lock lock_;
};

struct AllocatingLock {
  // Creates the mutex on first use (the creation itself is not locked).
  static Mutex* allocateMutex(Mutex** mutex);
};

}  // namespace zolt

#endif
