// The mutex with a limit on its waiting threads.
#include "platform/libmirx/torvic_thread.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "ulmo/torvic_exception.h"

namespace {

TEST(MaxWaitMutex, AdmitsAtMostTheLimitOfWaiters) {
  struct Case { int limit, stored; } cases[] = {{-5, 0}, {0, 0}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    torvic::MaxWaitMutex m(c.limit);
    EXPECT_EQ(c.stored, m.maxWaiters());
    m.lock();
    m.lock();  // the owner again: never refused
    m.unLock();
    std::atomic<int> refused{0}, got{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < c.stored + 3; ++i)
      waiters.emplace_back([&] {
        try {
          torvic::Lock l(m);
          ++got;
        } catch (const torvic::TryAgainException& e) {
          EXPECT_EQ(EAGAIN, e.rc());
          ++refused;
        }
      });
    // Let the admitted ones queue up and the others be refused.
    for (int i = 0; i < 200 && (m.waiters() < c.stored || refused.load() < 3); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(3, refused.load());
    EXPECT_EQ(c.stored, m.waiters());
    m.unLock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(c.stored, got.load());
    EXPECT_EQ(0, m.waiters());
  }
}

TEST(Thread, CoresInUseFollowTheAffinityMask) {
  cpu_set_t saved, one;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(CPU_COUNT(&saved), torvic::Thread::numCpuCoreInUse());
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  EXPECT_EQ(1, torvic::Thread::numCpuCoreInUse());
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
}

TEST(Thread, IsCancelledOnlyAfterACancelWhileRunning) {
  // Ended on its own: not cancelled; a cancel after the end does nothing.
  torvic::Thread done;
  done.start("done", [](void*) -> void* { return nullptr; }, nullptr, 0);
  done.join();
  done.cancel();
  EXPECT_FALSE(done.isCancelled());

  // Waits at a cancellation point until killed.
  std::atomic<bool> started{false};
  torvic::Thread waiting;
  waiting.start("waiting", [](void* a) -> void* {
    static_cast<std::atomic<bool>*>(a)->store(true);
    for (;;) pause();
  }, &started, 0);
  while (!started.load()) std::this_thread::yield();
  EXPECT_FALSE(waiting.isCancelled());
  waiting.kill();
  EXPECT_TRUE(waiting.isCancelled());
  EXPECT_FALSE(waiting.isRunning());
}

}  // namespace
