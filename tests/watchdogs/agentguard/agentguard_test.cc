// agentguard in a private mount namespace with scratch /var/ostrel, /var/run,
// /etc/ostrel and recording service script and check programs: the CPU
// figures, the cache checks before a restart, the markers.
#include "watchdogs/agentguard/torvic_watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/props.h"
#include "watchdogs/guard_run.h"

namespace {

using guard::Contains;
using guard::Exited;
using guard::KilledBy;
using guard::Recorded;
using guard::ReadText;
using guard::Spawn;
using guard::WaitExit;
using guard::WaitFor;

const std::string kGuard = OSTREL_BINARY_DIR "/watchdogs/agentguard/agentguard";
const std::string kSqlite = OSTREL_SOURCE_DIR "/platform/servicescripts/sqlite3";
const std::string kLog = "/var/ostrel/guard.log";
const std::string kRecord = "/var/ostrel/script.rec";
const std::string kBin = "/usr/share/ostrel/bin/";

harness::Isolated Namespace(const std::string& settings, const std::string& storeview = "exit 0",
                            const std::string& sqlite = "printf 'ok\\n'") {
  std::string conf = "idlinkd.watch.check.timeout: 1\nidlinkd.watch.check.frequency: 1\n"
                     "idlinkd.watch.retry.max: 0\nidlinkd.watch.death.timeout: 2\n"
                     "idlinkd.watch.cache.check.timeout: 1\n" + settings +
                     "log: DEBUG\nlogger.queue.size: 0\nlogger.file.flush.frequency: 0\n"
                     "logger.destination: " + kLog + "\n";
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/var/run").tmpfs("/etc/ostrel").tmpfs("/usr/share/ostrel/bin")
      .file("/etc/ostrel/ostrel.conf", conf)
      .file(kBin + "ostrel", guard::RecordingScript(kRecord), 0755)
      .file(kBin + "storeview", "#!/bin/sh\n" + storeview + "\n", 0755)
      .file(kBin + "sqlite3", "#!/bin/sh\n" + sqlite + "\n", 0755);
  return iso;
}


void WriteMarker(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, mode);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

torvic::ADObject Figures(long long time, long long usage, int cores) {
  torvic::ADObject o(std::string("cpustat"));
  o[torvic::TORVIC_CPUSTAT_TIME] = time;
  o[torvic::TORVIC_CPUSTAT_USAGE] = usage;
  if (cores >= 0) o[torvic::TORVIC_CPUSTAT_NCORE] = cores;
  return o;
}

// The log lines that carry the utilization, in order.
std::vector<std::string> UtilizationLines() {
  std::vector<std::string> lines;
  std::string log = ReadText(kLog);
  size_t at = 0;
  while ((at = log.find("CPU utilization", at)) != std::string::npos) {
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = log.find('\n', at);
    lines.push_back(log.substr(begin, end - begin));
    at = end;
  }
  return lines;
}

TEST(AgentguardCpu, UtilizationSinceTheLastPingAtItsThresholdLevel) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("idlinkd.watch.cpu.usage.info.threshold: 10\n"
                        "idlinkd.watch.cpu.usage.warning.threshold: 20\n")
                  .run([] {
                    torvic::Props(false, true);  // the namespace's settings and log
                    const char* argv[] = {"ostrel", "restart", nullptr};
                    TorvicWatchdog w(1, 1, 1, argv, 0, 0, 0, 0, getpid());
                    torvic::ADObject empty;
                    w.processCpuStat(empty);
                    EXPECT_TRUE(Contains(kLog, "no stat info in Ping reply"));
                    struct Step {
                      long long time, usage;
                      int cores;
                    };
                    // Baseline; 25 % on 2 cores; no cores (kept baseline);
                    // backwards (new baseline); 10 % exactly at the info
                    // threshold stays DEBUG; 15 % is INFO.
                    const std::vector<Step> steps = {
                        {10000000, 1000000, 2}, {20000000, 6000000, 2}, {30000000, 7000000, 0},
                        {5000000, 100, 2},      {15000000, 2000100, 2}, {25000000, 5000100, 2}};
                    for (const Step& s : steps) {
                      torvic::ADObject o = Figures(s.time, s.usage, s.cores);
                      w.processCpuStat(o);
                    }
                    std::vector<std::string> lines = UtilizationLines();
                    ASSERT_EQ(3u, lines.size()) << ReadText(kLog);
                    EXPECT_NE(std::string::npos,
                              lines[0].find("idlinkd CPU utilization (since last Ping) was 25.00%"));
                    EXPECT_NE(std::string::npos, lines[0].find("WARN"));
                    EXPECT_NE(std::string::npos, lines[1].find("was 10.00%"));
                    EXPECT_NE(std::string::npos, lines[1].find("DEBUG"));
                    EXPECT_NE(std::string::npos, lines[2].find("was 15.00%"));
                    EXPECT_NE(std::string::npos, lines[2].find("INFO"));
                  }));
}

struct CacheCase {
  const char* name;
  std::string storeview, sqlite;
  bool flush;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class AgentguardCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(AgentguardCache, FailedCheckAppendsTheFlushOptionOnce) {
  ISOLATED_OR_SKIP();
  const CacheCase c = GetParam();
  EXPECT_TRUE(Namespace("", c.storeview, c.sqlite).run([&] {
    torvic::Props(false, true);
    const char* argv[] = {"/usr/share/ostrel/bin/ostrel", "restart", "-M", nullptr};
    TorvicWatchdog w(1, 1, 1, argv, 0, 0, 0, 0, getpid());
    w.validateCache();
    EXPECT_EQ(c.flush ? "/usr/share/ostrel/bin/ostrel restart -M -F"
                      : "/usr/share/ostrel/bin/ostrel restart -M",
              w.dumpArgv()) << ReadText(kLog);
    EXPECT_EQ(nullptr, w.argv()[c.flush ? 4 : 3]);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentguardCache,
    ::testing::Values(
        CacheCase{"sound", "exit 0", "printf 'ok\\n'", false},
        CacheCase{"storeview_exit_1", "exit 1", "printf 'ok\\n'", true},
        CacheCase{"storeview_exit_3", "exit 3", "printf 'ok\\n'", true},
        CacheCase{"storeview_killed", "kill -9 $$", "printf 'ok\\n'", true},
        CacheCase{"storeview_outlives_limit", "exec sleep 5", "printf 'ok\\n'", true},
        CacheCase{"ok_without_newline", "exit 0", "printf 'ok'", true},
        CacheCase{"not_ok", "exit 0", "printf '*** in database main ***\\n'", true},
        CacheCase{"truncated_pj_cache", "exit 0",
                  // A real database cut short, checked by Debian's sqlite3.
                  "/usr/bin/sqlite3 /var/ostrel/full.db 'create table t(a); insert into t "
                  "values(randomblob(50000));' && head -c 3000 /var/ostrel/full.db > "
                  "/var/ostrel/pj.cache && exec " + kSqlite + " \"$@\"",
                  true}),
    [](const ::testing::TestParamInfo<CacheCase>& i) { return std::string(i.param.name); });

pid_t StartGuard(pid_t daemon) {
  return Spawn({kGuard, std::to_string(daemon), "-M"});
}

std::string Running(pid_t daemon) {
  return "idlinkd (pid: " + std::to_string(daemon) + ") is running";
}

struct MarkerCase {
  const char* name;
  const char* marker;
  std::string storeview;
  const char* record;
  int daemonSignal;
  bool expired;  // kset.cache.expired was touched
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class AgentguardMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(AgentguardMarkers, MarkerRestartsOrStopsTheDaemon) {
  ISOLATED_OR_SKIP();
  const MarkerCase c = GetParam();
  EXPECT_TRUE(Namespace("idlinkd.watch.startup.delay: 30\n", c.storeview).run([&] {
    pid_t daemon = Spawn({"/bin/sleep", "1000"});
    pid_t g = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
    WriteMarker(std::string("/var/ostrel/") + c.marker, 0600);
    EXPECT_TRUE(Exited(WaitExit(g, 4), 0)) << ReadText(kLog);
    EXPECT_EQ(std::string(c.record) + "\n", Recorded(kRecord));
    EXPECT_NE(0, access((std::string("/var/ostrel/") + c.marker).c_str(), F_OK));
    struct stat st;
    EXPECT_EQ(c.expired, stat("/var/ostrel/kset.cache.expired", &st) == 0);
    if (c.expired) {
      EXPECT_EQ(0644u, st.st_mode & 07777);
    }
    if (c.daemonSignal != 0) {
      EXPECT_TRUE(KilledBy(WaitExit(daemon, 1), c.daemonSignal));
    } else {
      guard::KillAndReap(daemon);
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentguardMarkers,
    ::testing::Values(
        MarkerCase{"restart", "do_restart_idlinkd", "exit 0", "restart", SIGHUP, false},
        MarkerCase{"restart_bad_cache", "do_restart_idlinkd", "exit 1", "restart -F", SIGHUP,
                   false},
        MarkerCase{"restart_and_expire", "do_restart_expire", "exit 0", "restart", SIGHUP, true},
        MarkerCase{"stop", "do_stop_idlinkd", "exit 0", "stop", 0, false}),
    [](const ::testing::TestParamInfo<MarkerCase>& i) { return std::string(i.param.name); });

TEST(Agentguard, MarkersWaitForTheMarkerDelayAndInvalidOnesStay) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("idlinkd.watch.startup.delay: 30\nidlinkd.watch.marker.file.delay: 2\n")
                  .run([] {
                    WriteMarker("/var/ostrel/do_restart_idlinkd", 0600);
                    WriteMarker("/var/ostrel/do_stop_idlinkd", 0666);  // others may write
                    pid_t daemon = Spawn({"/bin/sleep", "1000"});
                    pid_t g = StartGuard(daemon);
                    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
                    // Inside the delay both stay untouched.
                    EXPECT_EQ(0, access("/var/ostrel/do_restart_idlinkd", F_OK));
                    EXPECT_FALSE(Contains(kLog, "Found invalid marker file"));
                    EXPECT_TRUE(Exited(WaitExit(g, 5), 0)) << ReadText(kLog);
                    EXPECT_EQ("restart\n", Recorded(kRecord));
                    EXPECT_TRUE(Contains(kLog, "Found invalid marker file /var/ostrel/do_stop_idlinkd "
                                               "(status=3), leave it for analysis."));
                    EXPECT_EQ(0, access("/var/ostrel/do_stop_idlinkd", F_OK));
                    EXPECT_TRUE(KilledBy(WaitExit(daemon, 1), SIGHUP));
                  }));
}

struct PingCase {
  const char* name;
  std::vector<std::string> args;
  const char* record;
  bool cacheChecked;
};

void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }

class AgentguardPing : public ::testing::TestWithParam<PingCase> {};

// After the window the check is the legacy ping; no daemon socket fails it
// and the daemon is aborted and restarted with its arguments. Without "-F"
// among them the caches are checked first (a failed check adds it); with it
// they are not, and the flag stays single.
TEST_P(AgentguardPing, UnansweredPingAbortsAndRestartsWithTheDaemonsArguments) {
  ISOLATED_OR_SKIP();
  const PingCase c = GetParam();
  EXPECT_TRUE(Namespace("idlinkd.watch.startup.delay: 1\n",
                        "echo checked >> /var/ostrel/storeview.rec; exit 1")
                  .run([&] {
                    pid_t daemon = Spawn({"/bin/sleep", "1000"});
                    std::vector<std::string> argv{kGuard, std::to_string(daemon)};
                    argv.insert(argv.end(), c.args.begin(), c.args.end());
                    pid_t g = Spawn(argv);
                    EXPECT_TRUE(Exited(WaitExit(g, 6), 0)) << ReadText(kLog);
                    EXPECT_TRUE(Contains(kLog, "idlinkd is not running properly (ping took"));
                    EXPECT_TRUE(Contains(kLog, "signalling idlinkd[" + std::to_string(daemon) +
                                                   "] with SIGABRT"));
                    EXPECT_TRUE(KilledBy(WaitExit(daemon, 1), SIGABRT));
                    EXPECT_EQ(std::string(c.record) + "\n", Recorded(kRecord));
                    EXPECT_EQ(c.cacheChecked ? "checked\n" : "",
                              ReadText("/var/ostrel/storeview.rec"));
                  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentguardPing,
    ::testing::Values(PingCase{"without_flush", {"-M"}, "restart -M -F", true},
                      PingCase{"with_flush", {"-F", "-M"}, "restart -F -M", false}),
    [](const ::testing::TestParamInfo<PingCase>& i) { return std::string(i.param.name); });

TEST(Agentguard, BadPidArgumentsAreRefused) {
  ISOLATED_OR_SKIP();
  const std::vector<guard::Refusal> cases = {
      {{}, "Watchdog invocation is missing the required idlinkd pid argument"},
      {{"abc"}, "Invalid idlinkd pid of 'abc'"},
      {{"0"}, "Invalid idlinkd pid of '0'"},
      {{"-1"}, "Invalid idlinkd pid of '-1'"},
  };
  EXPECT_TRUE(Namespace("").run([&] {
    guard::ExpectRefusals(kGuard, kLog, cases);
  }));
}

}  // namespace
