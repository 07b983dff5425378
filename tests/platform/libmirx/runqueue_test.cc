// Run queues and time queues: de-duplication, periodic re-queueing, random
// delays, logging thread names, the queue table and deletion.
#include "platform/libmirx/torvic_runqueue.h"

#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/libmirx/logger.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::QueueAble;
using torvic::QueueAblePtr;

struct Task : QueueAble {
  std::string id, label;
  bool dedup;
  long due;
  bool keep;
  std::vector<std::string>* ran;
  int periodicRuns = 0;  // re-queued this many times
  long period = 0;
  Task(std::string i, std::string l, bool d, long t, bool k, std::vector<std::string>* r)
      : id(std::move(i)), label(std::move(l)), dedup(d), due(t), keep(k), ran(r) {}
  void run() override { ran->push_back(label); }
  bool dedupMe() override { return dedup; }
  const std::string& getID() override { return id; }
  long getTimeout() override { return due; }
  bool keepQueuedItem(long) override { return keep; }
  bool periodic() override { return periodicRuns > 0; }
  void updateTimeout() override {
    --periodicRuns;
    due = zolt::Now() + period;
  }
};

// A test clock that the case steps; the host's clock again after it.
class TimeQueue : public ::testing::Test {
 protected:
  void SetUp() override { zolt::SetClock([this] { return now_; }); }
  void TearDown() override { zolt::SetClock(nullptr); }
  time_t now_ = 1000;
};

// Runs what is due at the test clock's time: runQueue(0) runs at most one
// due item, so one call per queued item.
void RunDue(torvic::TimeQueue& q) {
  for (size_t n = q.size(); n > 0; --n) q.runQueue(0);
}

struct Post {
  const char* id;
  const char* label;
  bool dedup;
  bool keepQueued;  // answer of this task when it is the queued one
};

TEST_F(TimeQueue, DeDuplicationTable) {
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<std::string> expected;
  } cases[] = {
      {"no dedup keeps both", {{"A", "a1", false, false}, {"A", "a2", false, false}}, {"a1", "a2"}},
      {"dedup replaces queued", {{"A", "a1", true, false}, {"A", "a2", true, false}}, {"a2"}},
      {"queued item kept", {{"A", "a1", true, true}, {"A", "a2", true, false}}, {"a1"}},
      {"other ids untouched",
       {{"A", "a1", true, false}, {"B", "b1", true, false}, {"A", "a2", true, false}},
       {"b1", "a2"}},
      {"new without dedup never replaces", {{"A", "a1", true, false}, {"A", "a2", false, false}},
       {"a1", "a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    torvic::TimeQueue q(std::string("dedup ") + c.name, 0);
    std::vector<std::string> ran;
    for (const auto& p : c.posts)
      q.post(std::make_shared<Task>(p.id, p.label, p.dedup, now_ - 1, p.keepQueued, &ran));
    RunDue(q);
    EXPECT_EQ(c.expected, ran);
  }
}

TEST_F(TimeQueue, RunsInDueOrderAndOnlyWhenDue) {
  torvic::TimeQueue q("order", 0);
  std::vector<std::string> ran;
  long now = now_;
  q.post(std::make_shared<Task>("", "late", false, now + 3600, false, &ran));
  q.post(std::make_shared<Task>("", "second", false, now - 1, false, &ran));
  q.post(std::make_shared<Task>("", "first", false, now - 5, false, &ran));
  RunDue(q);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ran);
  EXPECT_EQ(1u, q.size());
  now_ = now + 3599;
  RunDue(q);
  EXPECT_EQ(1u, q.size());
  now_ = now + 3600;
  RunDue(q);
  EXPECT_EQ((std::vector<std::string>{"first", "second", "late"}), ran);
  EXPECT_TRUE(q.isEmpty());
}

TEST_F(TimeQueue, PeriodicTaskIsQueuedAgainUntilItStops) {
  torvic::TimeQueue q("periodic", 0);
  std::vector<std::string> ran;
  auto t = std::make_shared<Task>("P", "p", true, now_ - 1, false, &ran);
  t->periodicRuns = 2;
  t->period = 60;
  q.post(t);
  // Each run is due one period after the one before.
  struct Step {
    time_t at;
    size_t runs;
  } steps[] = {{1000, 1}, {1059, 1}, {1060, 2}, {1119, 2}, {1120, 3}, {1180, 3}};
  for (const Step& step : steps) {
    now_ = step.at;
    RunDue(q);
    EXPECT_EQ(step.runs, ran.size()) << step.at;
  }
  EXPECT_EQ(3u, ran.size());
  EXPECT_TRUE(q.isEmpty());
}

TEST_F(TimeQueue, TimedEventsPostedByNameRunOnTheirQueue) {
  auto* q = torvic::TimeQueue::getTimeQueue("events", true, 0);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(q, torvic::TimeQueue::getTimeQueue("events", false, 0));
  EXPECT_EQ(nullptr, torvic::RunQueue::getRunQueue("events", false, 0));
  static std::atomic<int> calls{0};
  auto cb = [](void*) { ++calls; };
  EXPECT_TRUE(torvic::TimeQueue::postEvent("E", 0, cb, nullptr, true, false, "events"));
  EXPECT_TRUE(torvic::TimeQueue::postEvent("E", 0, cb, nullptr, true, false, "events"));
  EXPECT_FALSE(torvic::TimeQueue::postEvent("E", 0, cb, nullptr, true, false, "no such queue"));
  RunDue(*q);
  EXPECT_EQ(1, calls.load());  // the second replaced the first
  torvic::Thread none;
  torvic::RunQueue::delRunQueue("events", none);
}

struct Delayed : torvic::RandomDelayQueueAble {
  std::vector<std::string>* ran;
  long due;
  explicit Delayed(std::vector<std::string>* r, long d) : ran(r), due(d) {}
  void run() override { ran->push_back("delayed"); }
  long getTimeout() override { return due; }
};

TEST_F(TimeQueue, RandomDelayIsStableBoundedAndPostponesTheTask) {
  std::vector<std::string> ran;
  bool sawPositive = false;
  for (int i = 0; i < 50; ++i) {
    Delayed d(&ran, 0);
    long first = d.getRandomDelay();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, torvic::MAX_RANDOM_DELAY);
    EXPECT_EQ(first, d.getRandomDelay());
    EXPECT_EQ(now_, d.getBaseTime());
    sawPositive = sawPositive || first > 1;
    d.setTimeout(1234);
    EXPECT_EQ(1234, d.getBaseTime());
  }
  EXPECT_TRUE(sawPositive);
  torvic::TimeQueue q("delayed", 0);
  auto t = std::make_shared<Delayed>(&ran, now_ - 1);
  while (t->getRandomDelay() < 3) t = std::make_shared<Delayed>(&ran, now_ - 1);
  q.post(t);
  RunDue(q);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(1u, q.size());
  const time_t due = now_ - 1 + t->getRandomDelay();
  now_ = due - 1;
  RunDue(q);
  EXPECT_TRUE(ran.empty());
  now_ = due;
  RunDue(q);
  EXPECT_EQ(std::vector<std::string>{"delayed"}, ran);
}

struct Named : QueueAble {
  std::string seen;
  void run() override {
    const char* n = zolt::GetThreadName();
    seen = n ? n : "";
  }
};

TEST(RunQueue, TaskRunsUnderItsLoggingThreadName) {
  torvic::RunQueue q("named", 0);
  auto t = std::make_shared<Named>();
  t->setLoggingThreadName("fd:7 ping s1");
  q.post(t);
  // A run queue is served by a thread of its own.
  struct Ctx { torvic::RunQueue* q; std::string after; } ctx{&q, ""};
  torvic::Thread worker;
  worker.start("worker", [](void* a) -> void* {
    auto* c = static_cast<Ctx*>(a);
    torvic::Logger::SetThreadName("worker");
    c->q->runQueue(-1);
    const char* n = zolt::GetThreadName();
    c->after = n ? n : "";
    return nullptr;
  }, &ctx, 0);
  worker.join();
  EXPECT_EQ("fd:7 ping s1", t->seen);
  EXPECT_EQ("worker", ctx.after);
}

void* Serve(void* arg) {
  auto* q = static_cast<torvic::TimeQueue*>(arg);
  try {
    for (;;) q->runQueue(1);
  } catch (const torvic::QueueInterrupted&) {
  }
  return nullptr;
}

TEST(RunQueue, DeletingAQueueEndsItsWorkerAndLaterPostsFail) {
  auto* q = torvic::TimeQueue::getTimeQueue("doomed", true, 0);
  ASSERT_NE(nullptr, q);
  torvic::Thread worker;
  worker.start("doomed", Serve, q, 0);
  std::vector<std::string> ran;
  q->post(std::make_shared<Task>("", "x", false, time(nullptr), false, &ran));
  torvic::RunQueue::delRunQueue("doomed", worker);
  EXPECT_FALSE(worker.isRunning());
  EXPECT_EQ(nullptr, torvic::TimeQueue::getTimeQueue("doomed", false, 0));
  EXPECT_EQ((std::vector<std::string>{"x"}), ran);
  torvic::RunQueue::delRunQueue("doomed", worker);  // unknown: nothing
}

TEST(RunQueue, PostAfterShutdownThrowsTorvicEndOfFile) {
  auto* q = torvic::RunQueue::getRunQueue("closing", true, 0);
  ASSERT_NE(nullptr, q);
  torvic::Thread idle;
  q->shutdown(idle);
  std::vector<std::string> ran;
  EXPECT_THROW(q->post(std::make_shared<Task>("", "y", false, 0, false, &ran)),
               torvic::EndOfFileException);
  torvic::RunQueue::delRunQueue("closing", idle);
}

}  // namespace
