// The daemons' service script (platform/servicescripts/service), installed as
// /usr/share/ostrel/bin/ostrel and /usr/share/ostrel/bin/pellum: started,
// restarted and stopped directly, and through the daemon's systemd unit
// where systemd runs the host (a recording systemctl stands in).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/spawn.h"
#include "watchdogs/guard_run.h"

namespace {

const char* const kScript = OSTREL_SOURCE_DIR "/platform/servicescripts/service";
// What the stand-ins record: one line per run, "<program> <arguments>".
const char* const kRan = "/var/ostrel/ran";
const char* const kFakeBin = "/run/fakebin";

// A daemon program that records its arguments and exits with STANDIN_STATUS.
const char* const kDaemonStandIn =
    "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> /var/ostrel/ran\nexit ${STANDIN_STATUS:-0}\n";

// systemd's client: the unit's load state for "show" (LOADSTATE, "loaded"
// unless set), else a record of the call and of the options file the unit
// would read then.
const char* const kSystemctlStandIn =
    "#!/bin/sh\n"
    "if [ \"$1\" = show ]; then echo \"${LOADSTATE:-loaded}\"; exit 0; fi\n"
    "echo \"systemctl $*\" >> /var/ostrel/ran\n"
    "for f in /run/idlinkd.options /run/auditsvcd.options; do\n"
    "  [ -f \"$f\" ] && echo \"$f: $(cat \"$f\")\" >> /var/ostrel/ran\n"
    "done\n"
    "exit 0\n";

struct Ran {
  int status = -1;  // exit code, or -1 when the script outlived its deadline
  std::string err;
};

// Runs the installed script `name` with `args` and the environment `env`
// added; waits for it up to 30 seconds.
Ran RunScript(const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}) {
  std::string path = "/usr/share/ostrel/bin/" + name;
  int errPipe[2];
  if (pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    close(errPipe[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    harness::ExecOrReport(path.c_str(), argv.data());
  }
  close(errPipe[1]);
  Ran r;
  int status = guard::WaitExit(pid, 30);
  if (status == -1) {
    guard::KillAndReap(pid);
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  char buf[512];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  return r;
}

// The namespace of every case: the script at both installed names, the
// daemon stand-ins at the daemons' paths, a /run of its own.
void InNamespace(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  iso.bind("/usr/share/ostrel/bin/ostrel", kScript);
  iso.bind("/usr/share/ostrel/bin/pellum", kScript);
  iso.file("/usr/sbin/idlinkd", kDaemonStandIn, 0755);
  iso.file("/usr/sbin/auditsvcd", kDaemonStandIn, 0755);
  EXPECT_TRUE(iso.run(body));
}

// What the host looks like to the script: systemd running it (its run
// directory and client), or not.
void HostWithSystemd() {
  ASSERT_EQ(0, mkdir("/run/systemd", 0755));
  ASSERT_EQ(0, mkdir("/run/systemd/system", 0755));
  ASSERT_EQ(0, mkdir(kFakeBin, 0755));
  FILE* f = fopen("/run/fakebin/systemctl", "we");
  ASSERT_NE(nullptr, f);
  fputs(kSystemctlStandIn, f);
  fclose(f);
  ASSERT_EQ(0, chmod("/run/fakebin/systemctl", 0755));
}

const std::string kPath = std::string("PATH=") + kFakeBin + ":/usr/sbin:/usr/bin:/sbin:/bin";

struct Case {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  bool systemd;
  std::vector<std::string> env;
  int status;
  // The record afterwards, and whether it is written by a detached process.
  std::string ran;
  bool detached;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ServiceScriptTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ISOLATED_OR_SKIP(); }
};

TEST_P(ServiceScriptTest, RunsTheDaemonOrItsUnit) {
  const Case c = GetParam();
  InNamespace([&c] {
    if (c.systemd) HostWithSystemd();
    // A restart's options left by an earlier one are never read again.
    FILE* stale = fopen("/run/auditsvcd.options", "we");
    ASSERT_NE(nullptr, stale);
    fputs("AUDITSVCD_OPTIONS=-S\n", stale);
    fclose(stale);
    std::vector<std::string> env = c.env;
    env.push_back(kPath);
    Ran r = RunScript(c.script, c.args, env);
    EXPECT_EQ(c.status, r.status) << r.err;
    std::string ran = c.detached ? guard::Recorded(kRan) : guard::ReadText(kRan);
    EXPECT_EQ(c.ran, ran) << r.err;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceScriptTest,
    ::testing::Values(
        // Without systemd the script runs the daemon itself.
        Case{"StartRunsTheDaemon", "ostrel", {"start"}, false, {}, 0, "idlinkd \n", false},
        Case{"StartGivesTheDaemonsStatus", "pellum", {"start"}, false, {"STANDIN_STATUS=6"}, 6,
             "auditsvcd \n", false},
        Case{"RestartStartsItDetachedWithItsOptions", "pellum", {"restart", "-c", "-S"}, false, {},
             0, "auditsvcd -c -S\n", true},
        Case{"AnUnknownVerbIsRefused", "ostrel", {"reload"}, false, {}, 1, "", false},
        // A unit that systemd does not know: as without systemd.
        Case{"AnUnknownUnitIsLeftAlone", "ostrel", {"start"}, true, {"LOADSTATE=not-found"}, 0,
             "idlinkd \n", false},
        // With systemd, the unit does it all.
        Case{"StartStartsTheUnit", "ostrel", {"start"}, true, {}, 0,
             "systemctl start idlinkd.service\n"
             "/run/auditsvcd.options: AUDITSVCD_OPTIONS=-S\n", false},
        Case{"RestartHandsTheOptionsToTheUnit", "ostrel", {"restart", "-F", "-M"}, true, {}, 0,
             "systemctl restart idlinkd.service\n"
             "/run/idlinkd.options: IDLINKD_OPTIONS=-F -M\n"
             "/run/auditsvcd.options: AUDITSVCD_OPTIONS=-S\n", false},
        Case{"RestartWithoutOptionsDropsOldOnes", "pellum", {"restart"}, true, {}, 0,
             "systemctl restart auditsvcd.service\n", false},
        Case{"RestartRefusesWhatIsNoOption", "pellum", {"restart", "-c", "x;reboot"}, true, {}, 1,
             "", false},
        Case{"StopStopsTheUnit", "pellum", {"stop"}, true, {}, 0,
             "systemctl stop auditsvcd.service\n"
             "/run/auditsvcd.options: AUDITSVCD_OPTIONS=-S\n", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A process of the pid file that is not the caller's child (as a daemon is
// not), sleeping until it is signalled.
pid_t DetachedSleeper() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(fds[1]);
      char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
      harness::ExecOrReport("/bin/sleep", argv);
    }
    ssize_t w = write(fds[1], &pid, sizeof pid);
    _exit(w == sizeof pid ? 0 : 1);
  }
  close(fds[1]);
  pid_t pid = -1;
  if (read(fds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  close(fds[0]);
  guard::WaitExit(middle, 10);
  return pid;
}

bool Gone(pid_t pid) {
  std::string stat = guard::ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t p = stat.rfind(')');
  return stat.empty() || (p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z');
}

TEST(ServiceScriptStopTest, StopsTheProcessOfThePidFileAndWaits) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    pid_t pid = DetachedSleeper();
    ASSERT_GT(pid, 0);
    FILE* f = fopen("/var/run/idlinkd.pid", "we");
    ASSERT_NE(nullptr, f);
    fprintf(f, "%d\n", static_cast<int>(pid));
    fclose(f);
    Ran r = RunScript("ostrel", {"stop"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(guard::WaitFor([pid] { return Gone(pid); }, 5));
  });
}

TEST(ServiceScriptStopTest, NothingToStopIsNoError) {
  ISOLATED_OR_SKIP();
  InNamespace([] {
    EXPECT_EQ(0, RunScript("pellum", {"stop"}).status);  // no pid file
    FILE* f = fopen("/var/run/idlinkd.pid", "we");
    ASSERT_NE(nullptr, f);
    fputs("12ab\n", f);
    fclose(f);
    EXPECT_EQ(0, RunScript("ostrel", {"stop"}).status);
  });
}

}  // namespace
