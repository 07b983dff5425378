// The directory-client daemon with its real watchdog and the real service
// script, against the test domain controller, in a private mount namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "watchdogs/guard_run.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

const char* const kAgentguard = OSTREL_BINARY_DIR "/watchdogs/agentguard/agentguard";
const char* const kServiceScript = OSTREL_SOURCE_DIR "/platform/servicescripts/service";
const char* const kStarted = "Starting watchdog on idlinkd pid = ";

pid_t WatchdogHolder() { return guard::LockHolder("/var/run/agentguard.lock"); }

// How often the watchdog `guard` found the daemon answering its calls.
// During its start-up delay it checks only that the process lives.
int Answered(pid_t guard) {
  return LogCount("agentguard[" + std::to_string(guard) +
                  "]: DEBUG watchdog.torvic idlinkd is running and responses to MIRX call");
}

// The fixture's namespace, with the real watchdog, service script and daemon
// in their installed places instead of the recording watchdog. Checks are
// quick and never retried; the start-up delay covers a daemon's start on a
// loaded machine, which the watchdog would otherwise take for a hang: the
// daemon answers only after its agent's first bind, its caches and its
// background start, and under the sanitizers at a load of 60 that took over
// 15 seconds.
class AgentguardDaemonTest : public DaemonFixture {
 protected:
  void InNamespace(const std::function<void()>& body) {
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/usr/share/ostrel");
    dc_.isolate(iso);
    iso.file("/etc/ostrel/ostrel.conf",
             Conf(dc_, "idlinkd.watch.check.timeout: 1\nidlinkd.watch.check.frequency: 1\n"
                       "idlinkd.watch.retry.max: 0\nidlinkd.watch.startup.delay: 60\n"
                       "idlinkd.watch.death.timeout: 3\n"));
    iso.bind("/usr/share/ostrel/sbin/agentguard", kAgentguard);
    iso.bind("/usr/share/ostrel/bin/ostrel", kServiceScript);
    iso.bind("/usr/sbin/idlinkd", kDaemon);
    EXPECT_TRUE(iso.run([&] {
      body();
      pid_t w = WatchdogHolder();
      if (harness::InOurNamespace(w)) kill(w, SIGKILL);
      pid_t pid = DaemonPid();
      if (Alive(pid) && harness::InOurNamespace(pid)) kill(pid, SIGKILL);
    }));
  }

  // Waits until the daemon `old` was replaced by a new one that answers and
  // watches; the new pid.
  static pid_t Replaced(pid_t old) {
    EXPECT_TRUE(WaitFor([old] {
      pid_t now = DaemonPid();
      return now > 0 && now != old && Alive(now) && ControlPing(2) >= 0;
    }, 120000)) << ReadAll(kLog);
    pid_t now = DaemonPid();
    EXPECT_TRUE(WaitFor([now] { return LogCount(kStarted + std::to_string(now)) == 1; }))
        << ReadAll(kLog);
    return now;
  }
};

TEST_F(AgentguardDaemonTest, KilledDaemonComesBackWithOneWatchdogAndItsFlags) {
  InNamespace([] {
    pid_t first = Start();
    ASSERT_GT(first, 0);  // a signal to pid 0 reaches the whole group
    ASSERT_TRUE(WaitFor([first] { return LogCount(kStarted + std::to_string(first)) == 1; }))
        << ReadAll(kLog);
    EXPECT_NE(std::string::npos,
              ReadAll(kLog).find(kStarted + std::to_string(first) + ", args = ' -F -M'"));
    pid_t guard = WatchdogHolder();
    ASSERT_GT(guard, 0);
    kill(first, SIGKILL);
    pid_t second = Replaced(first);
    // The daemon's flags went round once: no flag lost or doubled.
    EXPECT_NE(std::string::npos,
              ReadAll(kLog).find(kStarted + std::to_string(second) + ", args = ' -F -M'"))
        << ReadAll(kLog);
    EXPECT_FALSE(Alive(guard));
    EXPECT_TRUE(WaitFor([guard] { return WatchdogHolder() > 0 && WatchdogHolder() != guard; }));
  });
}

TEST_F(AgentguardDaemonTest, RestartMarkerGivesExactlyOneRestart) {
  InNamespace([] {
    pid_t first = Start();
    ASSERT_GT(first, 0);  // a signal to pid 0 reaches the whole group
    ASSERT_TRUE(WaitFor([] { return WatchdogHolder() > 0; }));
    int fd = open("/var/ostrel/do_restart_idlinkd", O_CREAT | O_WRONLY, 0600);
    close(fd);
    pid_t second = Replaced(first);
    // Its watchdog checks it by calls, twice: there is still just the one
    // new daemon.
    EXPECT_TRUE(WaitFor([] { return Answered(WatchdogHolder()) >= 2; }, 150000)) << ReadAll(kLog);
    EXPECT_EQ(second, DaemonPid());
    EXPECT_TRUE(Alive(second));
    EXPECT_EQ(2, LogCountWritten(kStarted, 2)) << ReadAll(kLog);
    EXPECT_EQ(1, LogCountWritten("restarting idlinkd Ostrel 5.7.0-209", 1)) << ReadAll(kLog);
  });
}

TEST_F(AgentguardDaemonTest, TerminatedDaemonLeavesNoWatchdog) {
  InNamespace([] {
    pid_t pid = Start();
    ASSERT_GT(pid, 0);  // a signal to pid 0 reaches the whole group
    ASSERT_TRUE(WaitFor([] { return WatchdogHolder() > 0; }));
    pid_t guard = WatchdogHolder();
    // Terminated while the watchdog checks it by calls, which the daemon
    // stops answering at the stop request, well before its shutdown ends.
    ASSERT_TRUE(WaitFor([guard] { return Answered(guard) >= 1; }, 150000)) << ReadAll(kLog);
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); }));
    EXPECT_TRUE(WaitFor([guard] { return !Alive(guard); }));
    EXPECT_EQ(0, WatchdogHolder()) << ReadAll(kLog);
    EXPECT_EQ(0, LogCount("restarting idlinkd")) << ReadAll(kLog);
    // It went at the stop request, before the shutdown's steps.
    const std::string log = ReadAll(kLog);
    size_t ended =
        log.find("Ending watchdog, pid = " + std::to_string(guard) + ", at the stop request");
    EXPECT_NE(std::string::npos, ended) << log;
    EXPECT_LT(ended, log.find("IDLinkd shutdown: deleting agent")) << log;
  });
}

}  // namespace
