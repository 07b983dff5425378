// Threads: start, join, detach, cancellation, exceptions, sleeping.
#include "zolt/thread.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/lib/zolt/core_fixture.h"
#include "zolt/error_util.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingThread : public zolt::Thread {
 public:
  void unexpectedTermination() override {
    ++terminations;
    onOwnThread = isSelf();
  }
  std::atomic<int> terminations{0};
  bool onOwnThread = false;
};

void* ReturnSelf(void*) { return zolt::Thread::getSelf(); }

TEST(Thread, SelfOnMainIsNullAndInsideIsTheObject) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    EXPECT_EQ(zolt::Thread::getSelf(), nullptr);
    static zolt::Thread* seen = nullptr;
    zolt::Thread t;
    t.start("self", [](void*) -> void* {
      seen = zolt::Thread::getSelf();
      return nullptr;
    }, nullptr, 0);
    t.join();
    EXPECT_EQ(seen, &t);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.getName(), "self");
    (void)ReturnSelf;
  }));
}

TEST(Thread, SecondJoinAndJoinAfterDetachReturnAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    zolt::Thread a;
    a.start("a", [](void*) -> void* { return nullptr; }, nullptr, 0);
    a.join();
    a.join();
    zolt::Thread b;
    static std::atomic<bool> go{false};
    b.start("b", [](void*) -> void* {
      while (!go) std::this_thread::yield();
      return nullptr;
    }, nullptr, 0);
    b.detach();
    b.join();
    go = true;
    zolt::Thread never;
    never.join();
    never.cancel();  // never started: nothing happens
  }));
}

TEST(Thread, CancelledThreadReportsUnexpectedTermination) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    CountingThread t;
    t.start("victim", [](void*) -> void* {
      for (;;) zolt::Thread::sleep(1, 0L);
    }, nullptr, 0);
    while (!t.isRunning()) std::this_thread::yield();
    t.kill();
    EXPECT_EQ(t.terminations, 1);
    EXPECT_TRUE(t.onOwnThread);
    EXPECT_FALSE(t.isRunning());
  }));
}

// An exception leaving the function must not end the process.
TEST(Thread, ThrowingFunctionIsCaught) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    const struct {
      const char* name;
      zolt::Thread::StartFunction fn;
    } cases[] = {
        {"zolt", [](void*) -> void* { ZOLT_THROW(IOException, 1, "boom"); }},
        {"std", [](void*) -> void* { throw std::runtime_error("boom"); }},
        {"int", [](void*) -> void* { throw 42; }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      CountingThread t;
      t.start(c.name, c.fn, nullptr, 0);
      t.join();
      EXPECT_EQ(t.terminations, 1);
      EXPECT_FALSE(t.isRunning());
    }
  }));
}

TEST(Thread, NormalEndIsNotUnexpected) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    CountingThread t;
    t.start("ok", [](void*) -> void* { return nullptr; }, nullptr, 0);
    t.join();
    EXPECT_EQ(t.terminations, 0);
  }));
}

TEST(Thread, SleepForms) {
  auto start = Clock::now();
  EXPECT_TRUE(zolt::Thread::sleep(0, 0, 1500, 0));
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1500));
  try {
    zolt::Thread::sleep(1, 1000, 0, 0);
    ADD_FAILURE() << "nanoseconds out of range accepted";
  } catch (const zolt::SystemException& e) {
    EXPECT_EQ(e.rc(), EINVAL);
    EXPECT_STREQ(e.what(), "OS call failed: Invalid argument");
  }
}

TEST(Thread, ThreadsActiveFollowsObjectsAndOverride) {
  EXPECT_TRUE(zolt::Thread::ThreadsSupported());
  {
    zolt::Thread t;
    EXPECT_TRUE(zolt::Thread::ThreadsActive());
    zolt::Thread::SetThreadsActive(false);
    EXPECT_FALSE(zolt::Thread::ThreadsActive());
  }
  EXPECT_FALSE(zolt::Thread::ThreadsActive());
  zolt::Thread::SetThreadsActive(true);
  EXPECT_TRUE(zolt::Thread::ThreadsActive());
  zolt::Thread::SetThreadsActive(false);
}

TEST(Thread, MonoProcessorBindsToOneAndReleases) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    long n = sysconf(_SC_NPROCESSORS_CONF);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    zolt::Thread::SetMonoProcessor(true);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    if (n > 1)
      EXPECT_EQ(CPU_COUNT(&set), 1);
    else
      EXPECT_EQ(CPU_COUNT(&set), CPU_COUNT(&before));
    zolt::Thread::SetMonoProcessor(false);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), CPU_COUNT(&before));
  }));
}

TEST(Thread, StackSizeSetting) {
  ISOLATED_OR_SKIP();
  for (const char* conf : {"zolt.clients.threads.stacksize=0\n",
                           "zolt.clients.threads.stacksize=1048576\n",
                           "zolt.clients.threads.stacksize=100\n"}) {
    SCOPED_TRACE(conf);
    EXPECT_TRUE(coretest::WithConf(conf, [] {
      static std::atomic<bool> ran{false};
      zolt::Thread t;
      t.start("stack", [](void*) -> void* {
        ran = true;
        return nullptr;
      }, nullptr, 0);
      t.join();
      EXPECT_TRUE(ran);
    }));
  }
}

}  // namespace
