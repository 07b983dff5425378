// Run queues and time queues with real worker threads.
#include "zolt/runqueue.h"

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/zolt/core_fixture.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records its run into a shared log.
struct Record {
  std::mutex m;
  std::vector<std::string> runs;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    runs.push_back(s);
  }
};

class Item : public zolt::QueueAble {
 public:
  Item(Record* r, std::string text, std::string id = "", bool dedup = false)
      : r_(r), text_(std::move(text)), id_(std::move(id)), dedup_(dedup) {}
  void run() override { r_->add(text_); }
  bool dedupMe() override { return dedup_; }
  const std::string& getID() override { return id_; }

 private:
  Record* r_;
  std::string text_, id_;
  bool dedup_;
};

// Blocks the worker until released.
class Gate : public zolt::QueueAble {
 public:
  void run() override {
    entered = true;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
};

void* Worker(void* arg) {
  try {
    static_cast<zolt::RunQueue*>(arg)->runQueue();
  } catch (const zolt::QueueInterrupted&) {
  }
  return nullptr;
}

// True once `done` holds, looked at every millisecond for up to 30 seconds:
// the wait for another thread, far shorter than any wait of a queue on the
// host's clock that a missing wake() would leave.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 30000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// A test clock that the case steps, counting its reads; the host's clock
// again after the case.
class SteppedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] {
      ++reads_;
      return now_.load();
    });
  }
  void TearDown() override { zolt::SetClock(nullptr); }
  // Waits until a worker started after `before` reads took its first look
  // (its time limit starts there), so that a step comes after it.
  void awaitRead(int before) {
    ASSERT_TRUE(Eventually([&] { return reads_.load() > before; }));
  }
  std::atomic<time_t> now_{1000};
  std::atomic<int> reads_{0};
};

// Starts the worker and keeps it busy with a closed gate.
std::shared_ptr<Gate> StallWorker(zolt::RunQueue& q, zolt::Thread& worker) {
  auto gate = std::make_shared<Gate>();
  worker.start("worker", Worker, &q, 0);
  q.post(gate);
  while (!gate->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return gate;
}

TEST(RunQueue, ProducersPlainAndDeduplicatedThenShutdownDrains) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    const int kProducers = 4, kPlain = 10000, kDedup = 10000, kIds = 16;
    zolt::RunQueue q("test", 1024, false);
    zolt::Thread worker;
    worker.start("worker", Worker, &q, 0);
    Record rec;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPlain + kDedup; ++i) {
          if (i % 2 == 0) {
            q.post(std::make_shared<Item>(&rec, "p" + std::to_string(p) + ":" +
                                                    std::to_string(i / 2)));
          } else {
            std::string id = "d" + std::to_string(p) + "." + std::to_string((i / 2) % kIds);
            q.post(std::make_shared<Item>(&rec, id + "#" + std::to_string(i / 2), id, true));
          }
        }
      });
    }
    for (auto& t : producers) t.join();
    q.shutdown(worker);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_THROW(q.post(std::make_shared<Item>(&rec, "late")), zolt::EndOfFileException);

    std::vector<int> next(kProducers, 0);
    std::vector<std::vector<int>> lastDedup(kProducers, std::vector<int>(kIds, -1));
    std::set<std::string> seenDedup;
    for (const std::string& s : rec.runs) {
      if (s[0] == 'p') {
        int p = s[1] - '0';
        int n = std::stoi(s.substr(3));
        ASSERT_EQ(n, next[p]) << "producer " << p << " out of order or repeated";
        ++next[p];
      } else {
        EXPECT_TRUE(seenDedup.insert(s).second) << s << " ran twice";
        int p = s[1] - '0';
        size_t dot = s.find('.'), hash = s.find('#');
        int id = std::stoi(s.substr(dot + 1, hash - dot - 1));
        lastDedup[p][id] = std::max(lastDedup[p][id], std::stoi(s.substr(hash + 1)));
      }
    }
    for (int p = 0; p < kProducers; ++p) {
      EXPECT_EQ(next[p], kPlain);
      // The newest item of each identifier always runs.
      for (int id = 0; id < kIds; ++id) EXPECT_EQ(lastDedup[p][id], kDedup - kIds + id);
    }
    EXPECT_LE(seenDedup.size(), size_t(kProducers * kDedup));
  }));
}

TEST(RunQueue, DeduplicationReplacesOnlyAskingItems) {
  zolt::RunQueue q("dedup", 0, false);
  Record rec;
  q.post(std::make_shared<Item>(&rec, "a1", "a", true));
  q.post(std::make_shared<Item>(&rec, "plain1", "a", false));
  q.post(std::make_shared<Item>(&rec, "a2", "a", true));
  q.post(std::make_shared<Item>(&rec, "plain2", "a", false));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_FALSE(q.isEmpty());
}

TEST(RunQueue, UnboundedNeverThrottles) {
  zolt::RunQueue q("free", 0, false);
  Record rec;
  auto start = Clock::now();
  for (int i = 0; i < 2000; ++i) q.post(std::make_shared<Item>(&rec, "x"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(q.size(), 2000u);
}

// How often the calling thread gave up the processor of its own accord (a
// sleep, a wait). A preemption on a loaded machine is counted apart, so this
// tells a post that slept from one that was only slow.
long VoluntarySwitches() {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

TEST(RunQueue, HalfFullQueueThrottlesProducer) {
  Record rec;
  // The posting code once, so that its first run meets no page to read in.
  zolt::RunQueue warm("warm", 0, false);
  warm.post(std::make_shared<Item>(&rec, "0"));
  zolt::RunQueue q("four", 4, false);
  long before = VoluntarySwitches();
  q.post(std::make_shared<Item>(&rec, "1"));
  EXPECT_EQ(VoluntarySwitches() - before, 0) << "a post below half full waited";
  auto start = Clock::now();
  before = VoluntarySwitches();
  q.post(std::make_shared<Item>(&rec, "2"));  // now half full
  EXPECT_GE(VoluntarySwitches() - before, 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10));
}

// Waits the whole back-off (49.5 s) with a stalled worker.
TEST(RunQueue, FullQueueRefusesAfterBackOff) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    zolt::RunQueue q("four", 4, false);
    zolt::Thread worker;
    auto gate = StallWorker(q, worker);
    Record rec;
    for (int i = 0; i < 4; ++i) q.post(std::make_shared<Item>(&rec, std::to_string(i)));
    auto start = Clock::now();
    try {
      q.post(std::make_shared<Item>(&rec, "over"));
      ADD_FAILURE() << "post to a full queue accepted";
    } catch (const zolt::BufferFullException& e) {
      EXPECT_STREQ(e.what(), "runqueue full 4");
      EXPECT_EQ(e.rc(), -1);
    }
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(49000));
    gate->open = true;
    q.shutdown(worker);
    EXPECT_EQ(rec.runs, (std::vector<std::string>{"0", "1", "2", "3"}));
  }));
}

TEST(RunQueue, InterruptKeepsItemsForShutdown) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    zolt::RunQueue q("intr", 0, false);
    zolt::Thread worker;
    auto gate = StallWorker(q, worker);
    Record rec;
    for (int i = 0; i < 3; ++i) q.post(std::make_shared<Item>(&rec, std::to_string(i)));
    q.interrupt();
    gate->open = true;
    worker.join();  // left runQueue at its next check
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(q.size(), 3u);
    q.shutdown(worker);
    EXPECT_EQ(rec.runs, (std::vector<std::string>{"0", "1", "2"}));
  }));
}

TEST(RunQueue, NonFrameworkThreadReturnsAtOnce) {
  zolt::RunQueue q("orphan", 0, false);
  Record rec;
  q.post(std::make_shared<Item>(&rec, "x"));
  q.runQueue(0);  // main thread: no framework thread object
  EXPECT_TRUE(rec.runs.empty());
}

TEST_F(SteppedClock, RunQueueTimeLimitEndsByTheSteppedClock) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [this] {
    zolt::RunQueue q("limited", 0, false);
    std::atomic<bool> returned{false};
    struct Ctx {
      zolt::RunQueue* q;
      std::atomic<bool>* returned;
    } ctx{&q, &returned};
    const int before = reads_;
    zolt::Thread worker;
    worker.start("worker", [](void* a) -> void* {
      auto* c = static_cast<Ctx*>(a);
      c->q->runQueue(300);
      *c->returned = true;
      return nullptr;
    }, &ctx, 0);
    awaitRead(before);
    now_ = 1300;
    q.wake();
    EXPECT_TRUE(Eventually([&] { return returned.load(); }));
    worker.join();
  }));
}

TEST(RunQueue, ItemExceptionDoesNotStopTheWorker) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    struct Thrower : zolt::QueueAble {
      void run() override { ZOLT_THROW(IOException, 1, "item failed"); }
    };
    zolt::RunQueue q("throw", 0, false);
    zolt::Thread worker;
    worker.start("worker", Worker, &q, 0);
    Record rec;
    q.post(std::make_shared<Thrower>());
    q.post(std::make_shared<Item>(&rec, "after"));
    q.shutdown(worker);
    EXPECT_EQ(rec.runs, std::vector<std::string>{"after"});
  }));
}

class Timed : public zolt::QueueAble {
 public:
  Timed(Record* r, std::string text, long due) : r_(r), text_(std::move(text)), due_(due) {}
  void run() override { r_->add(text_); }
  long getTimeout() override { return due_; }

 private:
  Record* r_;
  std::string text_;
  long due_;
};

using TimeQueue = SteppedClock;

TEST_F(TimeQueue, EqualDueTimesKeepPostingOrderAndEarlierGoesFirst) {
  zolt::TimeQueue q("tq", 0, false);
  Record rec;
  long now = now_;
  q.post(std::make_shared<Timed>(&rec, "b1", now - 5));
  q.post(std::make_shared<Timed>(&rec, "b2", now - 5));
  q.post(std::make_shared<Timed>(&rec, "c", now - 1));
  q.post(std::make_shared<Timed>(&rec, "a", now - 10));
  q.post(std::make_shared<Timed>(&rec, "future", now + 3600));
  // runQueue with 0 or less runs at most one item that is due.
  q.runQueue(-1);
  EXPECT_EQ(rec.runs, std::vector<std::string>{"a"});
  q.runQueue(0);
  q.runQueue(0);
  q.runQueue(0);
  q.runQueue(0);
  EXPECT_EQ(rec.runs, (std::vector<std::string>{"a", "b1", "b2", "c"}));
  EXPECT_EQ(q.size(), 1u);
}

TEST_F(TimeQueue, PeriodicEventRunsAgain) {
  static std::atomic<int> runs{0};
  zolt::TimeQueue q("periodic", 0, false);
  q.post(std::make_shared<zolt::TimedEvent>("tick", 60, [](void*) { ++runs; }, nullptr, false,
                                            true));
  // Due 60 s after it was made, again 60 s after each run.
  struct Step {
    time_t at;
    int runs;
  } steps[] = {{1059, 0}, {1060, 1}, {1119, 1}, {1120, 2}};
  for (const Step& step : steps) {
    now_ = step.at;
    q.runQueue(0);
    EXPECT_EQ(step.runs, runs.load()) << step.at;
  }
  EXPECT_GE(runs.load(), 2);
  EXPECT_EQ(q.size(), 1u);
}

TEST_F(TimeQueue, WokenWorkerRunsWhatTheSteppedClockMadeDueAndKeepsItsTimeLimit) {
  static std::atomic<int> runs{0};
  zolt::TimeQueue q("stepped", 0, false);
  q.post(std::make_shared<zolt::TimedEvent>("later", 60, [](void*) { ++runs; }, nullptr, false,
                                            false));
  std::atomic<bool> returned{false};
  const int before = reads_;
  std::thread worker([&] {
    q.runQueue(600);
    returned = true;
  });
  awaitRead(before);
  // Unwoken, the worker would sleep 60 s of the host's clock.
  now_ = 1060;
  q.wake();
  EXPECT_TRUE(Eventually([] { return runs.load() == 1; }));
  EXPECT_FALSE(returned.load());
  now_ = 1600;
  q.wake();
  EXPECT_TRUE(Eventually([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(1, runs.load());
  EXPECT_TRUE(q.isEmpty());
}

TEST_F(TimeQueue, DeduplicatedEventReplacesEarlierOne) {
  zolt::TimeQueue q("dd", 0, false);
  q.post(std::make_shared<zolt::TimedEvent>("ev", 100, [](void*) {}, nullptr, true, false));
  q.post(std::make_shared<zolt::TimedEvent>("ev", 50, [](void*) {}, nullptr, true, false));
  q.post(std::make_shared<zolt::TimedEvent>("ev", 10, [](void*) {}, nullptr, false, false));
  EXPECT_EQ(q.size(), 2u);
}

TEST(Registry, SharedNamesAndTypes) {
  zolt::RunQueue* rq = zolt::RunQueue::getRunQueue("reg.run", true, 0);
  ASSERT_NE(rq, nullptr);
  EXPECT_EQ(zolt::RunQueue::getRunQueue("reg.run", false, 0), rq);
  EXPECT_EQ(zolt::TimeQueue::getTimeQueue("reg.run", false, 0), nullptr);
  zolt::TimeQueue* tq = zolt::TimeQueue::getTimeQueue("reg.time", true, 0);
  ASSERT_NE(tq, nullptr);
  EXPECT_EQ(zolt::RunQueue::getRunQueue("reg.time", false, 0), tq);
  EXPECT_EQ(zolt::RunQueue::getRunQueue("reg.none", false, 0), nullptr);
}

TEST(Registry, PostEventNeedsTheDaemonQueue) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("", [] {
    EXPECT_FALSE(zolt::TimeQueue::postEvent("x", 0, [](void*) {}, nullptr, false, false));
    zolt::TimeQueue* tq = zolt::TimeQueue::getTimeQueue("daemon", true, 0);
    EXPECT_TRUE(zolt::TimeQueue::postEvent("x", 0, [](void*) {}, nullptr, false, false));
    EXPECT_EQ(tq->size(), 1u);
    zolt::Thread worker;
    worker.start("daemon", [](void* a) -> void* {
      try {
        for (;;) static_cast<zolt::TimeQueue*>(a)->runQueue(1);
      } catch (const zolt::QueueInterrupted&) {
      }
      return nullptr;
    }, tq, 0);
    zolt::RunQueue::delRunQueue("daemon", worker);
    EXPECT_EQ(zolt::TimeQueue::getTimeQueue("daemon", false, 0), nullptr);
    EXPECT_FALSE(zolt::TimeQueue::postEvent("x", 0, [](void*) {}, nullptr, false, false));
  }));
}

}  // namespace
