// mapguard against Debian's rpcbind and ypserv, each case in private mount,
// UTS and network namespaces (its own loopback, so port 111 is its own).
#include "watchdogs/mapguard/mapguard_dog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "watchdogs/guard_run.h"

namespace {

using guard::Contains;
using guard::Exited;
using guard::KilledBy;
using guard::ReadText;
using guard::Recorded;
using guard::Spawn;
using guard::WaitExit;
using guard::WaitFor;

const std::string kGuard = OSTREL_BINARY_DIR "/watchdogs/mapguard/mapguard";
const std::string kLog = "/var/ostrel/guard.log";
const std::string kRecord = "/var/ostrel/mappurge.rec";

bool HaveNisServers() {
  return access("/usr/sbin/rpcbind", X_OK) == 0 && access("/usr/sbin/ypserv", X_OK) == 0;
}

harness::Isolated Namespace(const std::string& settings) {
  std::string conf = "nisd.watch.check.timeout: 1\nnisd.watch.check.frequency: 1\n"
                     "nisd.watch.retry.max: 0\nnisd.watch.death.timeout: 2\n" + settings +
                     "log: TRACE\nlogger.queue.size: 0\nlogger.file.flush.frequency: 0\n"
                     "logger.destination: " + kLog + "\n";
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/var/run").tmpfs("/var/yp").tmpfs("/etc/ostrel")
      .tmpfs("/usr/share/ostrel/bin")
      .file("/etc/ostrel/ostrel.conf", conf)
      .file("/usr/share/ostrel/bin/mappurge", guard::RecordingScript(kRecord), 0755);
  return iso;
}

// Own network and host names, loopback up, then rpcbind and ypserv; the
// pid of ypserv, which stands for the NIS server. Both run in sessions of
// their own (see SpawnDaemon) and end with `daemons`.
pid_t StartNisServer(guard::Daemons& daemons) {
  EXPECT_EQ(0, unshare(CLONE_NEWNET | CLONE_NEWUTS));
  EXPECT_EQ(0, setdomainname("example", 7));
  EXPECT_TRUE(Exited(WaitExit(Spawn({"/sbin/ip", "link", "set", "lo", "up"}), 5), 0));
  daemons.start({"/usr/sbin/rpcbind", "-f"});
  EXPECT_TRUE(WaitFor([] { return access("/run/rpcbind.sock", F_OK) == 0; }, 5));
  pid_t ypserv = daemons.start({"/usr/sbin/ypserv", "-f"});
  EXPECT_TRUE(WaitFor([] { return RpcPingYP("127.0.0.1") == 0; }, 10));
  return ypserv;
}

double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

const char* kProbe = "Checking if ypbridged is running by rpc call...";
const char* kAnswered = "ypbridged is running and responses to rpc call";

TEST(Mapguard, NoProbeBeforeTheStartupDelayPlusOneSecondAndNoMarkers) {
  ISOLATED_OR_SKIP();
  if (!HaveNisServers()) GTEST_SKIP() << "needs rpcbind and ypserv";
  EXPECT_TRUE(Namespace("nisd.startup.delay: 1\n").run([] {
    guard::Daemons daemons;
    pid_t ypserv = StartNisServer(daemons);
    // A directory-client marker means nothing to this watchdog.
    int fd = open("/var/ostrel/do_stop_idlinkd", O_CREAT | O_WRONLY, 0600);
    close(fd);
    double start = Seconds();
    pid_t g = Spawn({kGuard, std::to_string(ypserv), "-x"});
    ASSERT_TRUE(WaitFor([] { return Contains(kLog, kProbe); }, 5)) << ReadText(kLog);
    // The window is counted from a whole second: at least the delay.
    EXPECT_GE(Seconds() - start, 1.0);
    std::string log = ReadText(kLog);
    size_t skip = log.find("Skip checking as ypbridged is just up");
    EXPECT_NE(std::string::npos, skip);
    EXPECT_LT(skip, log.find(kProbe));
    EXPECT_TRUE(WaitFor([] { return Contains(kLog, kAnswered); }, 3)) << ReadText(kLog);
    EXPECT_TRUE(Contains(kLog, "Starting watchdog on ypbridged pid = " + std::to_string(ypserv) +
                                   ", args = ' -x'"));
    EXPECT_EQ(-1, WaitExit(g, 1.2));
    EXPECT_EQ(0, access("/var/ostrel/do_stop_idlinkd", F_OK));
    guard::KillAndReap(g);
  }));
}

// The stopped server is continued, so it takes the abort at once rather than
// being killed after the death time-out.
TEST(Mapguard, StoppedServerIsAbortedAndMappurgeRuns) {
  ISOLATED_OR_SKIP();
  if (!HaveNisServers()) GTEST_SKIP() << "needs rpcbind and ypserv";
  EXPECT_TRUE(Namespace("nisd.startup.delay: 0\n").run([] {
    guard::Daemons daemons;
    pid_t ypserv = StartNisServer(daemons);
    pid_t g = Spawn({kGuard, std::to_string(ypserv)});
    ASSERT_TRUE(WaitFor([] { return Contains(kLog, kAnswered); }, 5)) << ReadText(kLog);
    kill(ypserv, SIGSTOP);
    EXPECT_TRUE(Exited(WaitExit(g, 12), 0)) << ReadText(kLog);
    std::string log = ReadText(kLog);
    EXPECT_NE(std::string::npos, log.find("ypbridged is not running properly (return code"));
    EXPECT_NE(std::string::npos,
              log.find("signalling ypbridged[" + std::to_string(ypserv) + "] with SIGABRT"));
    EXPECT_EQ(std::string::npos, log.find("failed to terminate")) << log;
    EXPECT_TRUE(KilledBy(WaitExit(ypserv, 1), SIGABRT));
    EXPECT_EQ("-r\n", Recorded(kRecord));
  }));
}

// The probe goes to the setting's address: one where nothing answers fails
// although the server on the loopback is sound.
TEST(Mapguard, ProbeGoesToTheConfiguredAddress) {
  ISOLATED_OR_SKIP();
  if (!HaveNisServers()) GTEST_SKIP() << "needs rpcbind and ypserv";
  EXPECT_TRUE(Namespace("nisd.startup.delay: 0\nnisd.watch.net_addr: 192.0.2.1\n").run([] {
    guard::Daemons daemons;
    pid_t ypserv = StartNisServer(daemons);
    pid_t g = Spawn({kGuard, std::to_string(ypserv)});
    EXPECT_TRUE(Exited(WaitExit(g, 12), 0)) << ReadText(kLog);
    EXPECT_TRUE(Contains(kLog, "rpc ping 192.0.2.1 returned"));
    EXPECT_TRUE(KilledBy(WaitExit(ypserv, 3), SIGABRT));
    EXPECT_EQ("-r\n", Recorded(kRecord));
  }));
}

TEST(Mapguard, BadPidArgumentsAreRefused) {
  ISOLATED_OR_SKIP();
  const std::vector<guard::Refusal> cases = {
      {{}, "Watchdog invocation is missing the required pid argument"},
      {{"abc"}, "Invalid pid of 'abc'"},
      {{"-1"}, "Invalid pid of '-1'"},
  };
  EXPECT_TRUE(Namespace("").run([&] {
    guard::ExpectRefusals(kGuard, kLog, cases);
  }));
}

}  // namespace
