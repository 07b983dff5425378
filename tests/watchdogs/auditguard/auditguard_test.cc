// auditguard run against a stand-in audit daemon in a private mount
// namespace, with scratch /var/pellum, /var/run and a recording service
// script; settings of one or a few seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "watchdogs/guard_run.h"
#include "harness/spawn.h"

namespace {

using guard::Contains;
using guard::Exited;
using guard::KilledBy;
using guard::Recorded;
using guard::ReadText;
using guard::Spawn;
using guard::WaitExit;
using guard::WaitFor;

const std::string kGuard = OSTREL_BINARY_DIR "/watchdogs/auditguard/auditguard";
const std::string kServer = OSTREL_SOURCE_DIR "/tests/servers/audit_test_server.py";
const std::string kLog = "/var/pellum/guard.log";
const std::string kRecord = "/var/pellum/script.rec";
const std::string kServed = "/var/pellum/served.rec";
const std::string kRestartMarker = "/var/pellum/do_restart_auditsvcd";
const std::string kStopMarker = "/var/pellum/do_stop_auditsvcd";

struct Timing {
  int startupDelay;
  int deathTimeout;
};

// The namespace with the watchdog's settings as given.
harness::Isolated NamespaceWith(const std::string& settings) {
  std::string conf = settings +
                     "log: TRACE\nlogger.queue.size: 0\nlogger.file.flush.frequency: 0\n"
                     "logger.destination: " + kLog + "\n";
  harness::Isolated iso;
  iso.tmpfs("/var/pellum").tmpfs("/var/run").tmpfs("/etc/pellum").tmpfs("/usr/share/ostrel/bin")
      .file("/etc/pellum/pellum.conf", conf)
      .file("/usr/share/ostrel/bin/pellum", guard::RecordingScript(kRecord), 0755);
  return iso;
}

harness::Isolated Namespace(Timing t) {
  return NamespaceWith("auditsvcd.watch.check.timeout: 1\n"
                   "auditsvcd.watch.check.frequency: 1\n"
                   "auditsvcd.watch.retry.max: 0\n"
                   "auditsvcd.watch.startup.delay: " + std::to_string(t.startupDelay) + "\n"
                   "auditsvcd.watch.death.timeout: " + std::to_string(t.deathTimeout) + "\n");
}

pid_t StartSleeper() { return Spawn({"/bin/sleep", "1000"}); }

// The stand-in audit daemon, in a session of its own (see SpawnDaemon).
pid_t StartServerWith(guard::Daemons& daemons, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"/usr/bin/python3", kServer, "/var/pellum/audit", "--passwd",
                                "/etc/passwd", "--record", kServed};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_t pid = daemons.start(argv);
  EXPECT_TRUE(WaitFor([] { return access("/var/pellum/audit", F_OK) == 0; }, 10));
  return pid;
}
pid_t StartServer(guard::Daemons& daemons) { return StartServerWith(daemons, {}); }

pid_t StartGuard(pid_t daemon, const std::vector<std::string>& args = {"-d"}) {
  std::vector<std::string> argv{kGuard, std::to_string(daemon)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv);
}

std::string Running(pid_t daemon) {
  return "auditsvcd (pid: " + std::to_string(daemon) + ") is running";
}

void WriteMarker(const std::string& path, mode_t mode, uid_t owner) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, mode);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(0, chmod(path.c_str(), mode));
  ASSERT_EQ(0, chown(path.c_str(), owner, 0));
}

TEST(Auditguard, DaemonKilledInsideTheWindowIsRestartedWithItsArguments) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace({30, 3}).run([] {
    pid_t daemon = StartSleeper();
    pid_t g = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
    kill(daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    // The next check, one frequency later, finds it gone.
    EXPECT_TRUE(Exited(WaitExit(g, 2.5), 0)) << ReadText(kLog);
    EXPECT_EQ("restart -d\n", Recorded(kRecord));
    EXPECT_TRUE(Contains(kLog, "detected auditsvcd pid " + std::to_string(daemon) + " is not running"));
    EXPECT_FALSE(Contains(kLog, "signalling"));
  }));
}

// A stopped daemon is continued so that it takes the abort at once; one that
// the abort does not end is killed after the death time-out, before the
// script starts, so the new daemon finds no lock.
struct StoppedCase {
  const char* name;
  bool ignoresAbort;
  int diesOf;
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class AuditguardStopped : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(AuditguardStopped, DaemonEndsBeforeTheScriptStarts) {
  ISOLATED_OR_SKIP();
  const StoppedCase c = GetParam();
  EXPECT_TRUE(Namespace({1, 2}).run([&] {
    guard::Daemons daemons;
    pid_t daemon = StartServerWith(daemons, c.ignoresAbort ? std::vector<std::string>{"--ignore-abort"}
                                                           : std::vector<std::string>{});
    pid_t g = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([] { return Contains(kServed, "WatchDogPing"); }, 6)) << ReadText(kLog);
    ASSERT_TRUE(WaitFor([] { return Contains(kLog, "Found the running daemon"); }, 3));
    kill(daemon, SIGSTOP);
    EXPECT_TRUE(Exited(WaitExit(g, 12), 0)) << ReadText(kLog);
    std::string log = ReadText(kLog);
    EXPECT_NE(std::string::npos,
              log.find("signalling auditsvcd[" + std::to_string(daemon) + "] with SIGABRT"));
    EXPECT_EQ(c.ignoresAbort,
              log.find("failed to terminate. Attempting to start a new agent") != std::string::npos)
        << log;
    EXPECT_TRUE(KilledBy(WaitExit(daemon, 1), c.diesOf));
    EXPECT_EQ("restart -d\n", Recorded(kRecord));
  }));
}

INSTANTIATE_TEST_SUITE_P(Cases, AuditguardStopped,
                         ::testing::Values(StoppedCase{"TakesTheAbort", false, SIGABRT},
                                           StoppedCase{"IgnoresTheAbort", true, SIGKILL}),
                         [](const ::testing::TestParamInfo<StoppedCase>& i) { return i.param.name; });

// A daemon that answers every connection with bytes of no protocol.
TEST(Auditguard, GarbageReplyFailsThePing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace({1, 3}).run([] {
    guard::Daemons daemons;
    pid_t daemon = daemons.start(
        {"/usr/bin/python3", "-c",
         "import socket\n"
         "s = socket.socket(socket.AF_UNIX)\n"
         "s.bind('/var/pellum/audit')\n"
         "s.listen(8)\n"
         "while True:\n"
         "    c, _ = s.accept()\n"
         "    c.sendall(b'\\xff' * 64)\n"
         "    c.close()\n"});
    ASSERT_TRUE(WaitFor([] { return access("/var/pellum/audit", F_OK) == 0; }, 10));
    pid_t g = StartGuard(daemon);
    EXPECT_TRUE(Exited(WaitExit(g, 6), 0)) << ReadText(kLog);
    EXPECT_TRUE(Contains(kLog, "Watchdog Pinging"));
    EXPECT_TRUE(Contains(kLog, "signalling auditsvcd[" + std::to_string(daemon) + "] with SIGABRT"));
    EXPECT_TRUE(KilledBy(WaitExit(daemon, 2), SIGABRT));
    EXPECT_EQ("restart -d\n", Recorded(kRecord));
  }));
}

// Settings that are no number, negative or past any sensible size fall back
// to their defaults or stop at the bound; nothing overflows.
TEST(Auditguard, BadSettingsFallBackOrAreBounded) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(NamespaceWith("auditsvcd.watch.check.timeout: abc\n"
                        "auditsvcd.watch.check.frequency: 1\n"
                        "auditsvcd.watch.retry.max: 0\n"
                        "auditsvcd.watch.startup.delay: 99999999999999999999999\n"
                        "auditsvcd.watch.death.timeout: -5\n")
                  .run([] {
                    pid_t daemon = StartSleeper();
                    pid_t g = StartGuard(daemon);
                    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
                    EXPECT_TRUE(Contains(kLog, "(retry=0 timeout=30)")) << ReadText(kLog);
                    kill(daemon, SIGKILL);
                    waitpid(daemon, nullptr, 0);
                    EXPECT_TRUE(Exited(WaitExit(g, 3), 0)) << ReadText(kLog);
                    EXPECT_EQ("restart -d\n", Recorded(kRecord));
                  }));
}

// A negative retry count is the default two: read unsigned it would be
// retries for ever, and a dead daemon would never be restarted.
TEST(Auditguard, NegativeRetryCountIsTheDefault) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(NamespaceWith("auditsvcd.watch.check.timeout: 1\n"
                        "auditsvcd.watch.check.frequency: 1\n"
                        "auditsvcd.watch.retry.max: -1\n"
                        "auditsvcd.watch.startup.delay: 1\n"
                        "auditsvcd.watch.death.timeout: 2\n")
                  .run([] {
                    guard::Daemons daemons;
                    pid_t daemon = StartServer(daemons);
                    pid_t g = StartGuard(daemon);
                    ASSERT_TRUE(WaitFor([] { return Contains(kLog, "Found the running daemon"); }, 6))
                        << ReadText(kLog);
                    kill(daemon, SIGSTOP);
                    EXPECT_TRUE(Exited(WaitExit(g, 20), 0)) << ReadText(kLog);
                    EXPECT_TRUE(Contains(kLog, "(retry=2 timeout=")) << ReadText(kLog);
                    EXPECT_FALSE(Contains(kLog, "(retry=3 timeout=")) << ReadText(kLog);
                    EXPECT_TRUE(Contains(kLog, "Failed to find the running daemon (after 2 retries)"))
                        << ReadText(kLog);
                    EXPECT_EQ("restart -d\n", Recorded(kRecord));
                  }));
}

struct MarkerCase {
  const char* name;
  bool restart, stop;
  const char* record;
  int daemonSignal;  // what the daemon dies of, 0: it is not signalled
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class AuditguardMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(AuditguardMarkers, ValidMarkerIsObeyedAndDeleted) {
  ISOLATED_OR_SKIP();
  const MarkerCase c = GetParam();
  EXPECT_TRUE(Namespace({30, 3}).run([&] {
    pid_t daemon = StartSleeper();
    pid_t g = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
    if (c.restart) WriteMarker(kRestartMarker, 0600, 0);
    if (c.stop) WriteMarker(kStopMarker, 0600, 0);
    EXPECT_TRUE(Exited(WaitExit(g, 3), 0)) << ReadText(kLog);
    EXPECT_EQ(std::string(c.record) + "\n", Recorded(kRecord));
    EXPECT_NE(0, access(kRestartMarker.c_str(), F_OK));
    EXPECT_NE(0, access(kStopMarker.c_str(), F_OK));
    if (c.daemonSignal != 0) {
      EXPECT_TRUE(KilledBy(WaitExit(daemon, 1), c.daemonSignal));
    } else {
      EXPECT_EQ(-1, WaitExit(daemon, 0.1));
      guard::KillAndReap(daemon);
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuditguardMarkers,
    ::testing::Values(MarkerCase{"restart", true, false, "restart", SIGHUP},
                      MarkerCase{"stop", false, true, "stop", 0},
                      MarkerCase{"both", true, true, "stop", 0}),
    [](const ::testing::TestParamInfo<MarkerCase>& i) { return std::string(i.param.name); });

struct BadMarkerCase {
  const char* name;
  std::function<void()> make;
};

void PrintTo(const BadMarkerCase& c, std::ostream* os) { *os << c.name; }

class AuditguardBadMarkers : public ::testing::TestWithParam<BadMarkerCase> {};

TEST_P(AuditguardBadMarkers, InvalidMarkersStayAndChangeNothing) {
  ISOLATED_OR_SKIP();
  const BadMarkerCase c = GetParam();
  EXPECT_TRUE(Namespace({30, 3}).run([&] {
    c.make();
    pid_t daemon = StartSleeper();
    pid_t g = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([&] {
      std::string log = ReadText(kLog);
      size_t first = log.find(Running(daemon));
      return first != std::string::npos && log.find(Running(daemon), first + 1) != std::string::npos;
    }, 5));
    EXPECT_EQ(-1, WaitExit(g, 0.1));
    EXPECT_EQ("", ReadText(kRecord));
    EXPECT_EQ(0, access(kRestartMarker.c_str(), F_OK));
    EXPECT_EQ(0, access(kStopMarker.c_str(), F_OK));
    guard::KillAndReap(g);
    guard::KillAndReap(daemon);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuditguardBadMarkers,
    ::testing::Values(
        BadMarkerCase{"mode_and_owner",
                      [] {
                        WriteMarker(kRestartMarker, 0644, 0);
                        WriteMarker(kStopMarker, 0600, 1000);
                      }},
        BadMarkerCase{"directory_and_link",
                      [] {
                        ASSERT_EQ(0, mkdir(kRestartMarker.c_str(), 0600));
                        WriteMarker("/var/pellum/other", 0644, 0);
                        ASSERT_EQ(0, symlink("/var/pellum/other", kStopMarker.c_str()));
                      }}),
    [](const ::testing::TestParamInfo<BadMarkerCase>& i) { return std::string(i.param.name); });

TEST(Auditguard, SecondWatchdogKillsTheFirst) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace({30, 3}).run([] {
    pid_t daemon = StartSleeper();
    pid_t first = StartGuard(daemon);
    ASSERT_TRUE(WaitFor([&] { return Contains(kLog, Running(daemon)); }, 5));
    pid_t second = StartGuard(daemon);
    EXPECT_TRUE(KilledBy(WaitExit(first, 5), SIGKILL));
    EXPECT_TRUE(WaitFor([&] {
      return Contains(kLog, "Killing existing auditguard process " + std::to_string(first));
    }, 3));
    EXPECT_FALSE(Contains(kLog, "lock still held"));
    EXPECT_EQ(-1, WaitExit(second, 1.5)) << ReadText(kLog);
    guard::KillAndReap(second);
    guard::KillAndReap(daemon);
  }));
}

TEST(Auditguard, BadPidArgumentsAreRefused) {
  ISOLATED_OR_SKIP();
  const std::vector<guard::Refusal> cases = {
      {{}, "Watchdog invocation is missing the required auditsvcd pid argument"},
      {{"abc"}, "Invalid auditsvcd pid of 'abc'"},
      {{"0"}, "Invalid auditsvcd pid of '0'"},
      {{"-1", "-d"}, "Invalid auditsvcd pid of '-1'"},
  };
  EXPECT_TRUE(Namespace({30, 3}).run([&] {
    guard::ExpectRefusals(kGuard, kLog, cases);
    EXPECT_EQ("", ReadText(kRecord));
  }));
}

TEST(Auditguard, NonRootIsRefusedBeforeTheLock) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace({30, 3}).run([] {
    pid_t pid = fork();
    if (pid == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
      execl(kGuard.c_str(), kGuard.c_str(), "1", static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 98, kGuard.c_str());
    }
    EXPECT_TRUE(Exited(WaitExit(pid, 5), 1));
    EXPECT_NE(0, access("/var/run/auditguard.lock", F_OK));
  }));
}

// A process that gets the daemon's pid after it died must never be signalled:
// in a private pid namespace the next pid is chosen through ns_last_pid.
TEST(Auditguard, DecoyWithTheOldPidGetsNoSignal) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace({1, 2}).run([] {
    ASSERT_EQ(0, unshare(CLONE_NEWPID));
    pid_t init = fork();
    if (init == 0) {
      // pid 1 of the new namespace; the checks below end it with its code.
      guard::Daemons daemons;
      pid_t daemon = StartServer(daemons);
      pid_t g = StartGuard(daemon);
      bool pinged = WaitFor([] { return Contains(kServed, "WatchDogPing"); }, 6);
      if (!pinged) _exit(10);
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
      int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
      std::string last = std::to_string(daemon - 1);
      if (fd < 0 || write(fd, last.data(), last.size()) != static_cast<ssize_t>(last.size()))
        _exit(11);
      close(fd);
      pid_t decoy = StartSleeper();
      if (decoy != daemon) _exit(12);
      int gs = WaitExit(g, 8);
      if (!Exited(gs, 0)) _exit(13);
      if (Recorded(kRecord) != "restart -d\n") _exit(14);
      if (WaitExit(decoy, 0.2) != -1) _exit(15);  // it was signalled
      kill(decoy, SIGTERM);
      if (!KilledBy(WaitExit(decoy, 2), SIGTERM)) _exit(16);
      _exit(0);
    }
    int status = WaitExit(init, 20);
    EXPECT_TRUE(Exited(status, 0)) << "status " << status << "\n" << ReadText(kLog);
  }));
}

}  // namespace
