// The resource checks on injected readings: the disk-full state and its
// one-shot warning, percent and byte minima, the descriptor limit capped by
// the rlimit and the purge switch, the heap limit, the processor run with
// its tolerance, its reset and a check after no time, and the restart
// request only with the watchdog on.
#include "daemons/auditsvcd/resource_monitors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "harness/isolated.h"
#include "tests/daemons/auditsvcd/log_lines.h"
#include "zolt/clock.h"

namespace {

const uint64_t MiB = 1024 * 1024;
const uint64_t GiB = 1024 * MiB;
const time_t kStart = 1700000000;

const char* const kFull =
    "AUDITING HAS BEEN STOPPED because the partition that contains the Varmont spool is too "
    "full.";
const char* const kAlmost = "The partition contains the Varmont spool is almost full";

// Readings of the test, changed between checks.
struct Readings {
  uint64_t freeBytes = 0, total = 0;
  int64_t heap = 0, seconds = 0;
  int32_t files = 0;
};

// Runs `body` in its own process with the settings, the readings and a
// listening server as gServer.
void WithMonitors(const std::string& conf,
                  const std::function<void(Readings&, zolt::IPCServer&, time_t&)>& body) {
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", logtest::Settings() + conf);
  EXPECT_TRUE(iso.run([&] {
    logtest::Reload();
    auto rd = std::make_shared<Readings>();
    ResourceReadings r;
    r.freeSpace = [rd](const char*) { return rd->freeBytes; };
    r.totalSpace = [rd](const char*) { return rd->total; };
    r.heapBytes = [rd] { return rd->heap; };
    r.openFiles = [rd](const zolt::LoggerPtr&) { return rd->files; };
    r.processorSeconds = [rd](const zolt::LoggerPtr&) { return rd->seconds; };
    SetResourceReadings(r);
    time_t now = kStart;
    zolt::SetClock([&now] { return now; });
    zolt::IPCServer server("/var/pellum/audit");
    gServer = &server;
    body(*rd, server, now);
    gServer = nullptr;
    zolt::SetClock(nullptr);
  }));
}

zolt::LoggerPtr Log() { return zolt::getLogger("qvm.auditsvcd", false); }

TEST(ResourceMonitors, TheDiskFullWarningIsLoggedOncePerEpisode) {
  ISOLATED_OR_SKIP();
  WithMonitors("", [](Readings& rd, zolt::IPCServer&, time_t&) {
    rd.total = 100 * MiB;
    struct Step {
      int freePct;
      bool full;
      int fullLines, almostLines;
    } steps[] = {{10, true, 1, 0},  {10, true, 1, 0},  {11, false, 1, 1},
                 {10, true, 1, 1},  // not re-armed at 11 %
                 {12, false, 1, 2}, {10, true, 2, 2},  {13, false, 2, 2}, {50, false, 2, 2}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.freePct);
      // A little above the whole percentage, clear of float rounding.
      rd.freeBytes = rd.total * s.freePct / 100 + rd.total / 500;
      checkDiskSpace();
      EXPECT_EQ(gDiskFull.load(), s.full);
      EXPECT_EQ(logtest::Lines(kFull), s.fullLines);
      EXPECT_EQ(logtest::Lines(kAlmost), s.almostLines);
    }
    EXPECT_EQ(logtest::Lines("90% of the filesystem that /var/pellum/spool-dbqc is stored on is "
                             "in use."),
              2);
    // A file system that cannot be measured changes nothing.
    rd.freeBytes = 0;
    rd.total = 0;
    checkDiskSpace();
    EXPECT_FALSE(gDiskFull.load());
  });
}

TEST(ResourceMonitors, MinimaInBytesAndSoftLimitsBelowTheMinimum) {
  ISOLATED_OR_SKIP();
  struct Case {
    std::string conf;
    uint64_t freeBytes, total;
    bool full;
    int almostLines;
  } cases[] = {
      {"spool.diskspace.min=1GB\n", 1 * GiB, 50 * GiB, true, 0},       // 2 %
      {"spool.diskspace.min=1GB\n", 31 * GiB / 20, 50 * GiB, false, 1},  // 3 % <= soft 12 %
      {"spool.diskspace.min=1.5GB\n", GiB, 50 * GiB, false, 1},        // read as 1 %
      {"spool.diskspace.min=20\nspool.diskspace.softlimit=5\n", 43 * GiB / 2, 100 * GiB, false,
       0},
      {"spool.diskspace.softlimit=30GB\n", 59 * GiB / 2, 100 * GiB, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    WithMonitors(c.conf, [&c](Readings& rd, zolt::IPCServer&, time_t&) {
      rd.freeBytes = c.freeBytes;
      rd.total = c.total;
      checkDiskSpace();
      EXPECT_EQ(gDiskFull.load(), c.full);
      EXPECT_EQ(logtest::Lines(kAlmost), c.almostLines);
    });
  }
}

TEST(ResourceMonitors, DescriptorsSwitchPurgingAndTheLimitFollowsTheRlimit) {
  ISOLATED_OR_SKIP();
  WithMonitors("", [](Readings& rd, zolt::IPCServer& server, time_t&) {
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    rl.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    struct Step {
      int32_t files;
      bool purging;
      int limitLines;
    } steps[] = {{163, true, 0}, {162, false, 0}, {163, true, 0}, {204, true, 1}, {0, true, 1}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.files);
      rd.files = s.files;
      checkFdUsage(Log());
      EXPECT_EQ(server.getPurgeAgressive(), s.purging);
      EXPECT_EQ(logtest::Lines("Pellum daemon file descriptor usage (204) hit upper limit (204). "),
                s.limitLines);
    }
    EXPECT_EQ(logtest::Lines("Current file descriptor rlimit(256) smaller than "
                             "auditsvcd.resource.fdlimit(1024). Use 204."),
              5);
    EXPECT_EQ(logtest::Lines("FD resource checker cannot open /dev/null. Checking skipped."), 1);
    EXPECT_FALSE(server.getStop());
    // With room in the rlimit: exactly 80 % of the limit purges.
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    rd.files = 818;
    checkFdUsage(Log());
    EXPECT_FALSE(server.getPurgeAgressive());
    rd.files = 819;
    checkFdUsage(Log());
    EXPECT_TRUE(server.getPurgeAgressive());
  });
}

TEST(ResourceMonitors, ALimitRestartsOnlyWhenAskedAndTheWatchdogRuns) {
  ISOLATED_OR_SKIP();
  struct Case {
    std::string conf;
    bool stop;
    const char* line;
  } cases[] = {
      {"", false, "Pellum daemon memory usage (209715200 bytes) hit upper limit (104857600 "
                  "bytes). \n"},
      {"auditsvcd.resource.restart=true\n", true,
       "hit upper limit (104857600 bytes). Restart to recover"},
      {"auditsvcd.resource.restart=true\nauditsvcd.watch.enabled=false\n", false,
       "Pellum resource checker action set to restart but watchdog is not enabled. Force action "
       "to nothing."},
      {"auditsvcd.resource.memlimit=0\n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    WithMonitors(c.conf, [&c](Readings& rd, zolt::IPCServer& server, time_t&) {
      rd.heap = 200 * MiB;
      checkMemUsage(Log());
      EXPECT_EQ(server.getStop(), c.stop);
      EXPECT_EQ(server.getRestart(), c.stop);
      if (c.line) {
        std::string line = c.line;
        bool atEnd = line.back() == '\n';
        if (atEnd) line.pop_back();
        EXPECT_EQ(logtest::Lines(line), 1);
      } else {
        EXPECT_EQ(logtest::Lines("memory usage"), 0);
      }
      rd.heap = 100 * MiB - 1;
      checkMemUsage(Log());
      EXPECT_EQ(logtest::Lines("hit upper limit"), c.line ? 1 : 0);
    });
  }
}

TEST(ResourceMonitors, TheProcessorActsAfterItsToleranceAndNeverDividesByZero) {
  ISOLATED_OR_SKIP();
  WithMonitors("auditsvcd.resource.restart=true\n", [](Readings& rd, zolt::IPCServer& server,
                                                       time_t& now) {
    const char* action = "Pellum daemon CPU usage (50) hit upper limit (50). Restart to recover";
    rd.seconds = 1000;
    checkCpuUsage(Log());  // the baseline
    EXPECT_EQ(logtest::Lines("cpu usage"), 0);
    // 50 % for six checks: four counted, then the action, then again.
    for (int i = 1; i <= 6; ++i) {
      SCOPED_TRACE(i);
      now += 600;
      rd.seconds += 300;
      checkCpuUsage(Log());
      EXPECT_EQ(logtest::Lines(action), i < 5 ? 0 : i - 4);
      EXPECT_EQ(server.getStop(), i >= 5);
    }
    EXPECT_EQ(logtest::Lines("Pellum daemon cpu usage (50.00) over limit (50). for 4 times"), 1);
    // One check below the limit starts the count again.
    now += 600;
    rd.seconds += 60;
    checkCpuUsage(Log());
    now += 600;
    rd.seconds += 300;
    checkCpuUsage(Log());
    EXPECT_EQ(logtest::Lines("over limit (50). for 1 times"), 2);
    EXPECT_EQ(logtest::Lines(action), 2);
    // No time passed: nothing divided, nothing done.
    int counted = logtest::Lines("over limit (50). for 2 times");
    rd.seconds += 300;
    checkCpuUsage(Log());
    EXPECT_EQ(logtest::Lines("no time passed since the last check"), 1);
    EXPECT_EQ(logtest::Lines("over limit (50). for 2 times"), counted);
    EXPECT_EQ(logtest::Lines(action), 2);
    // Over 100 %: the baseline is dropped; the next check only takes one.
    now += 600;
    rd.seconds += 700;
    checkCpuUsage(Log());
    EXPECT_EQ(logtest::Lines("CPU usage over 100% over 600 sec. Reset the counter."), 1);
    int usageLines = logtest::Lines("Pellum daemon cpu usage (");
    now += 600;
    rd.seconds += 300;
    checkCpuUsage(Log());
    EXPECT_EQ(logtest::Lines("Pellum daemon cpu usage ("), usageLines);
    now += 600;
    rd.seconds += 300;
    checkCpuUsage(Log());
    EXPECT_EQ(logtest::Lines("over limit (50). for 1 times"), 3);
  });
}

}  // namespace
