// Recursive mutexes, waiter limits and scoped locks, with real threads.
#include "zolt/mutex.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zolt/error_util.h"

namespace {

using Clock = std::chrono::steady_clock;

bool TryFromOtherThread(zolt::Mutex& m) {
  bool got = false;
  std::thread t([&] {
    got = m.tryLock();
    if (got) m.unLock();
  });
  t.join();
  return got;
}

TEST(Mutex, RecursiveCountAndOwner) {
  zolt::Mutex m;
  m.lock();
  m.lock();
  EXPECT_EQ(m.lockCount(), 2);
  EXPECT_FALSE(TryFromOtherThread(m));
  m.unLock();
  EXPECT_EQ(m.lockCount(), 1);
  EXPECT_TRUE(pthread_equal(m.owner(), pthread_self()));
  EXPECT_FALSE(TryFromOtherThread(m));
  m.unLock();
  EXPECT_EQ(m.lockCount(), 0);
  EXPECT_EQ(m.owner(), pthread_t(0));
  EXPECT_TRUE(TryFromOtherThread(m));
}

TEST(Mutex, TryLockDoesNotWait) {
  zolt::Mutex m;
  zolt::Lock held(m);
  auto start = Clock::now();
  EXPECT_FALSE(TryFromOtherThread(m));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(Mutex, WaitWithZeroReturnsAtOnce) {
  zolt::Mutex m;
  zolt::Lock lock(m);
  EXPECT_FALSE(lock.wait(0, 0));
  EXPECT_EQ(m.lockCount(), 1);
}

TEST(Mutex, WaitIsWokenBySignal) {
  zolt::Mutex m;
  bool ready = false;
  std::thread t([&] {
    zolt::Lock lock(m);
    ready = true;
    lock.signalAll();
  });
  {
    zolt::Lock lock(m);
    while (!ready) EXPECT_TRUE(lock.wait(30, 0));
  }
  t.join();
}

TEST(Mutex, UnlockableLockReleasesOnce) {
  zolt::Mutex m;
  {
    zolt::UnlockableLock lock(m);
    EXPECT_EQ(m.lockCount(), 1);
    lock.unLock();
    EXPECT_EQ(m.lockCount(), 0);
    EXPECT_TRUE(TryFromOtherThread(m));
    lock.relock();
    EXPECT_EQ(m.lockCount(), 1);
    lock.unLock();
    m.lock();  // held outside the scoped lock: its end must not release it
  }
  EXPECT_EQ(m.lockCount(), 1);
  m.unLock();
}

TEST(Mutex, PollingLockWaitsUntilFree) {
  zolt::Mutex m;
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    zolt::Lock lock(m);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  });
  while (!holding) std::this_thread::yield();
  auto start = Clock::now();
  {
    zolt::Lock lock(m, 0, 0);
    EXPECT_TRUE(lock.isLocked());
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  holder.join();
}

TEST(Mutex, MaxWaitRefusesTheThirdWaiter) {
  zolt::MaxWaitMutex m(2);
  m.lock();
  m.lock();  // the holder is never counted or refused
  m.unLock();
  std::atomic<int> waiting{0};
  std::thread w1([&] {
    ++waiting;
    m.lock();
    m.unLock();
  });
  std::thread w2([&] {
    ++waiting;
    m.lock();
    m.unLock();
  });
  while (waiting < 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int refusedCode = 0;
  std::thread w3([&] {
    try {
      m.lock();
      m.unLock();
    } catch (const zolt::TryAgainException& e) {
      refusedCode = e.rc();
      EXPECT_STREQ(e.what(), "too many clients waiting for mutex (configure more threads?)");
    }
  });
  w3.join();
  EXPECT_EQ(refusedCode, EAGAIN);
  m.unLock();
  w1.join();
  w2.join();
  // With the waiters gone, new callers are let in again.
  EXPECT_TRUE(m.tryLock());
  m.unLock();
}

TEST(Mutex, AllocatingLockMakesOneMutex) {
  zolt::Mutex* m = nullptr;
  zolt::Mutex* a = zolt::AllocatingLock::allocateMutex(&m);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(zolt::AllocatingLock::allocateMutex(&m), a);
  delete m;
}

// A thread holding a scoped lock cannot be cancelled until it lets go.
TEST(Mutex, LockDefersCancellation) {
  static zolt::Mutex m;
  static std::atomic<bool> inside{false};
  static std::atomic<bool> released{false};
  static std::atomic<bool> pastCancellationPoint{false};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void*) -> void* {
                  {
                    zolt::UnlockableLock lock(m);
                    inside = true;
                    struct timespec ts = {0, 100 * 1000 * 1000};
                    nanosleep(&ts, nullptr);  // a cancellation point, deferred
                    released = true;
                    lock.unLock();  // the request takes effect here
                    pastCancellationPoint = true;
                  }
                  return nullptr;
                },
                nullptr),
            0);
  while (!inside) std::this_thread::yield();
  pthread_cancel(t);
  void* result = nullptr;
  pthread_join(t, &result);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(released);
  EXPECT_FALSE(pastCancellationPoint);
  EXPECT_EQ(m.lockCount(), 0);
  EXPECT_TRUE(TryFromOtherThread(m));
}

}  // namespace
