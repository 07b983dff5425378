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
    t.propertiesCheck = task("propcheck");
    t.nudge = task("nudge");
    t.sendActiveList = task("activelist");
    t.checkDiskSpace = task("disk");
    t.checkMemUsage = task("mem");
    t.checkFdUsage = task("fd");
    t.checkCpuUsage = task("cpu");
    t.reconnect = task("reconnect");
    t.resumePausedSpools = task("resume");
    t.verifyCollector = [this](bool forced) {
      ran.push_back(forced ? "verify-forced" : "verify");
      at[forced ? "verify-forced" : "verify"].push_back(*now);
    };
    t.flushDb = task("flush");
    t.updateAgentStatus = task("agentstatus");
    t.monitorNssConf = task("nss");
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
    EXPECT_EQ(std::vector<std::string>(r.ran.begin(), r.ran.begin() + 8),
              (std::vector<std::string>{"disk", "mem", "fd", "cpu", "reconnect", "resume", "nss",
                                        "startevent"}));
    // The configuration check follows each reaping.
    EXPECT_EQ(r.at["propcheck"], r.at["reap"]);
    EXPECT_EQ(r.at["disk"], (std::vector<time_t>{kStart + 1, kStart + 361}));
    EXPECT_EQ(r.at["mem"], std::vector<time_t>{kStart + 1});
    EXPECT_EQ(r.at["fd"], r.at["mem"]);
    EXPECT_EQ(r.at["cpu"], r.at["mem"]);
    EXPECT_EQ(r.at["nss"], std::vector<time_t>{kStart + 1});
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

TEST(Scheduler, MonitorTimersFollowTheirKeysAndTheNameServiceSwitch) {
  ISOLATED_OR_SKIP();
  struct Case {
    std::string conf;
    std::vector<time_t> disk, resources, nss;
  } cases[] = {
      {"auditsvcd.timer.diskspace=100\nauditsvcd.resource.timer=250\n"
       "auditsvcd.timer.monitor.nss.conf=120\n",
       {kStart + 1, kStart + 101, kStart + 201}, {kStart + 1, kStart + 251},
       {kStart + 1, kStart + 121, kStart + 241}},
      {"autofix.nss.conf=false\nauditsvcd.timer.monitor.nss.conf=1\n", {kStart + 1},
       {kStart + 1}, {}},
      {"auditsvcd.timer.diskspace=0\nauditsvcd.resource.timer=-1\n", {kStart + 1}, {kStart + 1},
       {kStart + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    WithClock(c.conf, [&c](time_t& now) {
      Recorder r;
      r.now = &now;
      Varmont::Scheduler s(r.tasks());
      for (now = kStart + 1; now <= kStart + 300; ++now) s.turn();
      EXPECT_EQ(r.at["disk"], c.disk);
      EXPECT_EQ(r.at["mem"], c.resources);
      EXPECT_EQ(r.at["cpu"], c.resources);
      EXPECT_EQ(r.at["nss"], c.nss);
    });
  }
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
    EXPECT_EQ(r.ran, (std::vector<std::string>{"reap", "propcheck", "nudge", "activelist", "disk",
                                               "mem", "fd", "cpu", "reconnect", "resume",
                                               "verify-forced", "flush", "agentstatus", "nss",
                                               "pvx"}));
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
    EXPECT_EQ(r.ran, (std::vector<std::string>{"disk", "mem", "fd", "cpu", "reconnect"}));
    r.throwing.clear();
    now = kStart + 2;
    s.turn();
    // The resume and name-service timers were skipped with the rest of the
    // first turn.
    EXPECT_EQ(r.ran,
              (std::vector<std::string>{"disk", "mem", "fd", "cpu", "reconnect", "resume", "nss"}));
  });
}

}  // namespace
