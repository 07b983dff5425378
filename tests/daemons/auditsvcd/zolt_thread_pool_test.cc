#include "daemons/auditsvcd/zolt_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A task that blocks until the gate opens.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0}, finished{0};
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

struct GatedTask : zolt::Runnable {
  explicit GatedTask(Gate& g) : gate(g) {}
  void run() override {
    ++gate.started;
    std::unique_lock<std::mutex> l(gate.m);
    gate.cv.wait(l, [&] { return gate.open; });
    ++gate.finished;
  }
  Gate& gate;
};

struct ThrowingTask : zolt::Runnable {
  void run() override { throw std::runtime_error("task failed"); }
};

template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ThreadPool, SizesAreChecked) {
  struct Case {
    unsigned long size, maximum;
    bool ok;
  } cases[] = {{0, 5, false}, {6, 5, false}, {5, 5, true}, {1, 15, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.maximum));
    if (c.ok) {
      zolt::ThreadPool pool("T", c.size, c.maximum);
      EXPECT_EQ(pool.idleCount(), c.size);
    } else {
      try {
        zolt::ThreadPool pool("T", c.size, c.maximum);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "minThreads must be greater than 0 and less than maxThreads.");
      }
    }
  }
}

TEST(ThreadPool, GrowsToItsMaximumThenMakesTheCallerWait) {
  zolt::ThreadPool pool("P", 2, 3);
  Gate gate;
  for (int i = 0; i < 3; ++i) pool.execute(std::make_shared<GatedTask>(gate));
  ASSERT_TRUE(Eventually([&] { return gate.started == 3; }));
  EXPECT_EQ(pool.busyCount(), 3u);
  std::atomic<bool> fourthHanded{false};
  std::thread caller([&] {
    pool.execute(std::make_shared<GatedTask>(gate));
    fourthHanded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fourthHanded);  // all three allowed threads are busy
  gate.release();
  caller.join();
  EXPECT_TRUE(fourthHanded);
  ASSERT_TRUE(Eventually([&] { return gate.finished == 4 && pool.busyCount() == 0; }));
  // The thread beyond the size ended instead of idling.
  EXPECT_EQ(pool.idleCount(), 2u);
}

TEST(ThreadPool, AThrowingTaskIsReplaced) {
  zolt::ThreadPool pool("X", 1, 2);
  pool.execute(std::make_shared<ThrowingTask>());
  ASSERT_TRUE(Eventually([&] { return pool.idleCount() == 1 && pool.busyCount() == 0; }));
  Gate gate;
  gate.release();
  pool.execute(std::make_shared<GatedTask>(gate));
  ASSERT_TRUE(Eventually([&] { return gate.finished == 1; }));
}

TEST(ThreadPool, ShutdownWaitsForRunningTasksAndRefusesAfterwards) {
  Gate gate;
  zolt::ThreadPool pool("S", 2, 2);
  pool.execute(std::make_shared<GatedTask>(gate));
  ASSERT_TRUE(Eventually([&] { return gate.started == 1; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.release();
  });
  EXPECT_TRUE(pool.shutdown(false));
  EXPECT_EQ(gate.finished, 1);  // it waited for the task
  opener.join();
  EXPECT_FALSE(pool.shutdown(false));
  EXPECT_EQ(pool.idleCount() + pool.busyCount() + pool.deadCount(), 0u);
  try {
    pool.getAThread();
    ADD_FAILURE() << "thread handed out";
  } catch (const zolt::NoThreadsAvailable& e) {
    EXPECT_STREQ(e.what(), "No Threads Available");
  }
}

}  // namespace
