// auditguard on the real audit daemon: the daemon program, its watchdog and
// the service script in their installed places inside a private mount
// namespace, with settings of one to three seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "ravlo/mirx2_client_session.h"
#include "watchdogs/guard_run.h"

namespace {

using guard::ReadText;
using guard::WaitFor;

const char* const kDaemon = OSTREL_BINARY_DIR "/daemons/auditsvcd/auditsvcd";
const char* const kGuard = OSTREL_BINARY_DIR "/watchdogs/auditguard/auditguard";
const char* const kServiceScript = OSTREL_SOURCE_DIR "/platform/servicescripts/service";
const char* const kLog = "/var/pellum/daemon.log";
const char* const kPidFile = "/var/run/auditsvcd.pid";
// The watchdog's check frequency and time-out, in seconds.
constexpr double kFrequency = 1, kCheckTimeout = 1;

// Also reaps `pid` when it is an ended child of this process.
bool Alive(pid_t pid) {
  if (pid <= 0) return false;
  waitpid(pid, nullptr, WNOHANG);
  return kill(pid, 0) == 0;
}

pid_t DaemonPid() {
  std::string text = ReadText(kPidFile);
  return text.empty() ? 0 : atoi(text.c_str());
}

pid_t WatchdogHolder() { return guard::LockHolder("/var/run/auditguard.lock"); }

// The argument vector of `pid`, blank-separated.
std::string CommandLine(pid_t pid) {
  std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Answers() {
  MIRX2ClientSession c;
  return c.connect(2);
}

double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A daemon that answers, with its watchdog holding the lock; its pid, or 0
// when none came within the time.
pid_t Running(pid_t old = 0) {
  pid_t now = 0;
  bool up = WaitFor([old, &now] {
    now = DaemonPid();
    return now > 0 && now != old && Alive(now) && WatchdogHolder() > 0 && Answers();
  }, 30);
  EXPECT_TRUE(up) << ReadText(kLog);
  return up ? now : 0;
}

// The daemon and its watchdog carry exactly the flag they were started with.
void ExpectTheFlagOnce(pid_t daemon) {
  EXPECT_EQ(CommandLine(daemon), "/usr/sbin/auditsvcd -d ");
  EXPECT_TRUE(WaitFor([daemon] { return CommandLine(WatchdogHolder()) == "auditguard " + std::to_string(daemon) + " -d "; }, 5))
      << CommandLine(WatchdogHolder());
}

void InNamespace(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  iso.file("/etc/pellum/pellum.conf",
           "auditsvcd.watch.check.timeout: 1\nauditsvcd.watch.check.frequency: 1\n"
           "auditsvcd.watch.retry.max: 0\nauditsvcd.watch.startup.delay: 2\n"
           "auditsvcd.watch.death.timeout: 3\nauditsvcd.start.retries: 2\nlog: DEBUG\n"
           "logger.destination: /var/pellum/daemon.log\nlogger.file.flush.frequency: 0\n");
  iso.bind("/usr/sbin/auditsvcd", kDaemon);
  iso.bind("/usr/sbin/auditguard", kGuard);
  iso.bind("/usr/share/ostrel/bin/pellum", kServiceScript);
  EXPECT_TRUE(iso.run([&] {
    pid_t first = guard::SpawnDaemon({"/usr/sbin/auditsvcd", "-d"});
    body();
    // The daemons the service script started are nobody's children here.
    pid_t w = WatchdogHolder();
    if (harness::InOurNamespace(w)) kill(w, SIGKILL);
    pid_t pid = DaemonPid();
    if (Alive(pid) && harness::InOurNamespace(pid)) kill(pid, SIGKILL);
    guard::KillGroup(first);
  }));
}

TEST(AuditguardDaemon, AKilledDaemonComesBackWithinTheBoundAndOneWatchdog) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    pid_t first = Running();
    // Never 0: a signal to pid 0 goes to the whole process group.
    ASSERT_GT(first, 0);
    pid_t guard = WatchdogHolder();
    ExpectTheFlagOnce(first);
    // Past the start-up window the watchdog pings.
    ASSERT_TRUE(WaitFor([] { return Count(ReadText(kLog), "Found the running daemon") > 0; }, 10));
    double killed = Seconds();
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(WaitFor([] { return Count(ReadText(kLog), "restarting ") > 0; }, kFrequency + kCheckTimeout + 1))
        << ReadText(kLog);
    double detected = Seconds() - killed;
    pid_t second = Running(first);
    ASSERT_GT(second, 0);
    EXPECT_LE(detected, kFrequency + kCheckTimeout + 1);
    ExpectTheFlagOnce(second);
    // The old watchdog ends once it started the script.
    EXPECT_TRUE(WaitFor([guard] { return !Alive(guard); }, 5)) << ReadText(kLog);
    EXPECT_EQ(Count(ReadText(kLog), "restarting "), 1u) << ReadText(kLog);
  });
}

TEST(AuditguardDaemon, ATerminatedDaemonLeavesNoWatchdog) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    pid_t pid = Running();
    ASSERT_GT(pid, 0);
    pid_t guard = WatchdogHolder();
    kill(pid, SIGTERM);
    EXPECT_TRUE(guard::Exited(guard::WaitExit(pid, 10), 0));
    EXPECT_TRUE(WaitFor([guard] { return !Alive(guard); }, 5)) << ReadText(kLog);
    EXPECT_EQ(WatchdogHolder(), 0);
    // Some checks later nothing was started again.
    usleep(static_cast<useconds_t>(3 * kFrequency * 1e6));
    EXPECT_EQ(DaemonPid(), 0);
    EXPECT_EQ(Count(ReadText(kLog), "restarting "), 0u) << ReadText(kLog);
  });
}

// A watchdog that was killed leaves its daemon unwatched: what supervises the
// watchdog (the service manager's unit) starts it again with the running
// daemon's pid and arguments, as the daemon itself did, and the pair
// recovers a later death of the daemon.
TEST(AuditguardDaemon, AWatchdogStartedAgainForTheRunningDaemonRecoversItsDeath) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    pid_t first = Running();
    ASSERT_GT(first, 0);
    pid_t guard = WatchdogHolder();
    ASSERT_GT(guard, 0);
    ASSERT_TRUE(harness::InOurNamespace(guard));
    // (The daemon does not collect it: its pid stays taken, so the daemon's
    // own kill of its watchdog at a stop never reaches another process.)
    kill(guard, SIGKILL);
    ASSERT_TRUE(WaitFor([] { return WatchdogHolder() == 0; }, 5));
    guard::Daemons supervised;
    pid_t again = supervised.start({"/usr/sbin/auditguard", std::to_string(first), "-d"});
    ASSERT_TRUE(WaitFor([again] { return WatchdogHolder() == again; }, 10)) << ReadText(kLog);
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    pid_t second = Running(first);
    ASSERT_GT(second, 0) << ReadText(kLog);
    ExpectTheFlagOnce(second);
    // The watchdog started again ends once it has started the daemon, whose
    // own watchdog takes over.
    EXPECT_TRUE(WaitFor([again] { return !Alive(again); }, 10)) << ReadText(kLog);
    EXPECT_NE(WatchdogHolder(), again);
  });
}

// The daemon's restart request leaves its watchdog, which starts it again
// once, with its flag.
TEST(AuditguardDaemon, ARestartRequestGivesExactlyOneRestart) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    pid_t first = Running();
    ASSERT_GT(first, 0);
    {
      MIRX2ClientSession c;
      ASSERT_TRUE(c.connect(2));
      c.stop(true);
    }
    EXPECT_TRUE(guard::Exited(guard::WaitExit(first, 10), 0));
    pid_t second = Running(first);
    ASSERT_GT(second, 0);
    ExpectTheFlagOnce(second);
    usleep(static_cast<useconds_t>(3 * kFrequency * 1e6));
    EXPECT_EQ(DaemonPid(), second);
    EXPECT_TRUE(Alive(second));
    EXPECT_EQ(Count(ReadText(kLog), "restarting "), 1u) << ReadText(kLog);
  });
}

}  // namespace
