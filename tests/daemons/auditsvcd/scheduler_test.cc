// The scheduler's timers on an injected clock: which tasks a turn runs, the
// first-run times and jitter bounds, disabled timers, a clock set back, and
// a task that throws. Each case runs isolated with its own configuration.
#include "daemons/auditsvcd/scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "zolt/clock.h"

namespace {

const time_t kStart = 1700000000;

// Tasks that record their names, turn by turn.
struct Recorder {
  std::vector<std::string> ran;
  std::map<std::string, std::vector<time_t>> at;
  time_t* now = nullptr;
  std::string throwing;

  Varmont::SchedulerTasks tasks() {
    Varmont::SchedulerTasks t;
    auto task = [this](const std::string& name) {
      return [this, name] {
        ran.push_back(name);
        at[name].push_back(*now);
        if (name == throwing) throw std::runtime_error("task failed");
      };
    };
    t.reap = task("reap");
    t.nudge = task("nudge");
    t.sendActiveList = task("activelist");
    t.reconnect = task("reconnect");
    t.resumePausedSpools = task("resume");
    t.verifyCollector = [this](bool forced) {
      ran.push_back(forced ? "verify-forced" : "verify");
      at[forced ? "verify-forced" : "verify"].push_back(*now);
    };
    t.flushDb = task("flush");
    t.updateAgentStatus = task("agentstatus");
    t.clearExpiredPvx = task("pvx");
    t.startEvent = task("startevent");
    return t;
  }
};

void WithClock(const std::string& conf, const std::function<void(time_t&)>& body) {
  harness::Isolated iso;
  iso.systemDirs();
  iso.file("/etc/pellum/pellum.conf", conf, 0644);
  EXPECT_TRUE(iso.run([&] {
    time_t now = kStart;
    zolt::SetClock([&now] { return now; });
    body(now);
    zolt::SetClock(nullptr);
  }));
}

TEST(Scheduler, IsTimeToWork) {
  struct Case {
    int64_t last;
    int interval;
    time_t now;
    bool due;
    int64_t after;
  } cases[] = {{0, 10, kStart, true, kStart},
               {kStart, 10, kStart + 9, false, kStart},
               {kStart, 10, kStart + 10, true, kStart + 10},
               {kStart, 0, kStart + 999, false, kStart},
               {kStart, -5, kStart + 999, false, kStart},
               {0, 0, kStart, true, kStart},
               {kStart, 10, kStart - 3600, true, kStart - 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now - kStart);
    zolt::SetClock([&c] { return c.now; });
    int64_t last = c.last;
    EXPECT_EQ(isTimeToWork(last, c.interval), c.due);
    EXPECT_EQ(last, c.after);
  }
  zolt::SetClock(nullptr);
}

TEST(Scheduler, FirstRunsAndJitterWithTheDefaults) {
  ISOLATED_OR_SKIP();
  WithClock("", [](time_t& now) {
    Recorder r;
    r.now = &now;
    Varmont::Scheduler s(r.tasks());
    EXPECT_GE(s.activeListInterval(), 30);
    EXPECT_LE(s.activeListInterval(), 37);
    EXPECT_GE(s.agentStatusInterval(), 225);
    EXPECT_LE(s.agentStatusInterval(), 300);
    sendAuditTrailAuditsvcdStartSuccess = true;
    for (now = kStart + 1; now <= kStart + 400; ++now) s.turn();
    EXPECT_EQ(r.at["reconnect"].front(), kStart + 1);
    EXPECT_EQ(r.at["reconnect"].size(), 40u);
    EXPECT_EQ(r.at["resume"], std::vector<time_t>{kStart + 1});
    EXPECT_EQ(r.at["reap"].front(), kStart + 5);
    EXPECT_EQ(r.at["nudge"].front(), kStart + 5);
    EXPECT_EQ(r.at["nudge"].size(), 80u);
    ASSERT_FALSE(r.at["activelist"].empty());
    EXPECT_GE(r.at["activelist"].front(), kStart + 30);
    EXPECT_LE(r.at["activelist"].front(), kStart + 37);
    ASSERT_EQ(r.at["agentstatus"].size(), 1u);
    EXPECT_GE(r.at["agentstatus"].front(), kStart + 225);
    EXPECT_LE(r.at["agentstatus"].front(), kStart + 300);
    EXPECT_EQ(r.at["verify"], std::vector<time_t>{kStart + 300});
    EXPECT_TRUE(r.at["flush"].empty());
    EXPECT_EQ(r.at["pvx"], std::vector<time_t>{kStart + 300});
    // The start event follows the first turn's tasks, once.
    EXPECT_EQ(r.at["startevent"], std::vector<time_t>{kStart + 1});
    EXPECT_EQ(r.ran[0], "reconnect");
    EXPECT_EQ(r.ran[2], "startevent");
  });
}

TEST(Scheduler, DisabledTimersRunOnceAndForcedRebindWinsATie) {
  ISOLATED_OR_SKIP();
  WithClock("auditsvcd.timer.reconnect=0\nauditsvcd.timer.force.rebind=300\n", [](time_t& now) {
    Recorder r;
    r.now = &now;
    Varmont::Scheduler s(r.tasks());
    for (now = kStart + 1; now <= kStart + 300; ++now) s.turn();
    EXPECT_EQ(r.at["reconnect"], std::vector<time_t>{kStart + 1});
    // Both collector timers fall due together: one call, forced.
    EXPECT_EQ(r.at["verify-forced"], std::vector<time_t>{kStart + 300});
    EXPECT_TRUE(r.at["verify"].empty());
  });
}

TEST(Scheduler, AClockSetBackRunsEachTimerOnce) {
  ISOLATED_OR_SKIP();
  WithClock("", [](time_t& now) {
    Recorder r;
    r.now = &now;
    Varmont::Scheduler s(r.tasks());
    now = kStart + 1;
    s.turn();
    r.ran.clear();
    now = kStart - 3600;
    s.turn();
    EXPECT_EQ(r.ran, (std::vector<std::string>{"reap", "nudge", "activelist", "reconnect", "resume",
                                               "verify-forced", "flush", "agentstatus", "pvx"}));
    r.ran.clear();
    now += 1;
    s.turn();
    EXPECT_TRUE(r.ran.empty());
  });
}

TEST(Scheduler, AThrowingTaskEndsOnlyItsTurn) {
  ISOLATED_OR_SKIP();
  WithClock("", [](time_t& now) {
    Recorder r;
    r.now = &now;
    r.throwing = "reconnect";
    Varmont::Scheduler s(r.tasks());
    now = kStart + 1;
    s.turn();
    EXPECT_EQ(r.ran, std::vector<std::string>{"reconnect"});
    r.throwing.clear();
    now = kStart + 2;
    s.turn();
    // The resume timer was skipped with the rest of the first turn.
    EXPECT_EQ(r.ran, (std::vector<std::string>{"reconnect", "resume"}));
  });
}

}  // namespace
