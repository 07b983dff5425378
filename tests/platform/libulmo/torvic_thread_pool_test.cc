#include "platform/libulmo/torvic_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/libulmo/torvic_audit_trail.h"

namespace {

// A task that runs until released.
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

class GateTask : public torvic::Runnable {
 public:
  explicit GateTask(Gate* g) : g_(g) {}
  void run() override {
    ++g_->started;
    std::unique_lock<std::mutex> l(g_->m);
    g_->cv.wait(l, [&] { return g_->open; });
    ++g_->finished;
  }

 private:
  Gate* g_;
};

class ThrowTask : public torvic::Runnable {
 public:
  void run() override { throw std::runtime_error("boom"); }
};

void WaitFor(const std::atomic<int>& v, int n) {
  for (int i = 0; i < 5000 && v.load() < n; ++i) usleep(1000);
}

TEST(ThreadPoolTest, GrowsToMaximumThenRefuses) {
  Gate g;
  ThreadPool pool("test", 1, 3);
  EXPECT_EQ(pool.size(), 1);
  for (int i = 0; i < 3; ++i) pool.execute(std::make_shared<GateTask>(&g));
  WaitFor(g.started, 3);
  EXPECT_EQ(pool.size(), 3);
  EXPECT_EQ(pool.busy(), 3);
  EXPECT_THROW(pool.execute(std::make_shared<GateTask>(&g)), NoThreadsAvailable);
  g.release();
  WaitFor(g.finished, 3);
  for (int i = 0; i < 100 && pool.busy() > 0; ++i) usleep(1000);
  // Freed threads take new work without growing.
  pool.execute(std::make_shared<GateTask>(&g));
  WaitFor(g.finished, 4);
  EXPECT_EQ(pool.size(), 3);
}

TEST(ThreadPoolTest, ShutdownWaitsForRunningTasksAndRefusesNew) {
  Gate g;
  ThreadPool pool("test", 2, 2);
  pool.execute(std::make_shared<GateTask>(&g));
  WaitFor(g.started, 1);
  std::thread releaser([&] {
    usleep(50000);
    g.release();
  });
  pool.shutdown(false);
  EXPECT_EQ(g.finished.load(), 1);  // shutdown returned only after the task ended
  EXPECT_THROW(pool.execute(std::make_shared<GateTask>(&g)), NoThreadsAvailable);
  pool.shutdown(true);  // again: nothing to do
  releaser.join();
}

TEST(ThreadPoolTest, AThrowingTaskDoesNotLoseTheThread) {
  ThreadPool pool("test", 1, 1);
  pool.execute(std::make_shared<ThrowTask>());
  for (int i = 0; i < 1000 && pool.busy() > 0; ++i) usleep(1000);
  Gate g;
  g.release();
  pool.execute(std::make_shared<GateTask>(&g));
  WaitFor(g.finished, 1);
  EXPECT_EQ(g.finished.load(), 1);
}

TEST(ThreadPoolTest, TheIdleHookRunsOnceTheThreadTakesWorkAgain) {
  // One thread: from the hook, the next task must find it free, every time.
  ThreadPool pool("test", 1, 1);
  Gate g;
  g.release();
  std::atomic<int> refused{0};
  std::atomic<int> left{20};
  pool.setIdleHook([&] {
    if (left.fetch_sub(1) <= 0) return;
    try {
      pool.execute(std::make_shared<GateTask>(&g));
    } catch (const NoThreadsAvailable&) {
      ++refused;
    }
  });
  pool.execute(std::make_shared<GateTask>(&g));
  WaitFor(g.finished, 21);
  EXPECT_EQ(g.finished.load(), 21);
  EXPECT_EQ(refused.load(), 0);
}

TEST(AuditTrailTest, OneLineWhateverTheTexts) {
  torvic::AuditTrailRecord e;
  e.product = "P";
  e.category = "C";
  e.eventId = 2001;
  e.user = "root";
  e.pid = 42;
  e.params.push_back({torvic::AUDIT_PARAM_UTF8, "idlinkd must be run as root|\nforged"});
  std::string line = torvic::FormatAuditTrailEvent(e);
  EXPECT_EQ(line, "AUDIT_TRAIL|P|C|2001|user=root|pid=42|idlinkd must be run as root\\|\\x0aforged");
  e.params.clear();
  EXPECT_EQ(torvic::FormatAuditTrailEvent(e), "AUDIT_TRAIL|P|C|2001|user=root|pid=42");
  EXPECT_EQ(SetAuditTrailEvent(e), 0);
}

}  // namespace
