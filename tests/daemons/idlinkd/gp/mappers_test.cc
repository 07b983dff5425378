// Running the mapper driver: its arguments and descriptors, the outcome
// logging, the time-out, the trust checks on the driver, and who is logged
// in. Each case runs in a private mount namespace with its own settings; the
// log lines are read from the daemon's log file, whose writer thread a forked
// child has only when its parent had not started logging yet (ctest runs each
// case in a process of its own).
#include "daemons/idlinkd/gp/mappers.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/isolated.h"
#include "harness/no_kdc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/daemon_paths.h"
#include "zolt/log_output.h"
#include "zolt/osport.h"

namespace {

const char* const kDriver = "/var/ostrel/runmappers";
const char* const kErrorLog = "/var/ostrel/mapper_error.log";
const char* const kDaemonLog = "/var/ostrel/idlinkd.log";

std::string Conf(const std::string& extra = std::string()) {
  return std::string("log: DEBUG\nlogger.destination: ") + kDaemonLog +
         "\ngp.mappers.runmappers: " + kDriver + "\ngp.mappers.error.file: " + kErrorLog + "\n" +
         extra;
}

std::vector<std::string> LogLines() {
  zolt::TheFileLogging().flushAtExit();
  std::vector<std::string> out;
  std::ifstream in(kDaemonLog);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The content of a file that a driver writes, once it is there (at most 10 s).
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 400; ++i) {
    std::string content = Read(path);
    if (!content.empty() && content.back() == '\n') return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::string();
}

// Runs `body` isolated, with the driver script `script` (after "#!/bin/sh").
void RunIsolated(const std::string& script, const std::string& extraConf,
                 const std::function<void()>& body, mode_t mode = 0755, uid_t owner = 0) {
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH, Conf(extraConf))
      .file(kDriver, "#!/bin/sh\n" + script, mode, owner);
  EXPECT_TRUE(iso.run([&body] {
    torvic::Props().reload();  // this namespace's settings, also when loaded before
    body();
  }));
}

torvic::LoggerPtr Gp() { return torvic::getLogger("gp.monitored"); }

TEST(RunGPMappers, ArgumentsAndDescriptors) {
  ISOLATED_OR_SKIP();
  RunIsolated(
      "echo \"$# $*\" >> /var/ostrel/args\n"
      "readlink /proc/$$/fd/0 >> /var/ostrel/args\n"
      "test -e /proc/$$/fd/3 && echo fd3 >> /var/ostrel/args\n"
      "echo to-log; echo to-err >&2\n",
      "", [] {
        EXPECT_EQ(0, torvic::runGPMappers("machine", "map", Gp(), true, "host", "boot"));
        EXPECT_EQ(0, torvic::runGPMappers("user", "map", Gp(), true, nullptr, "refresh"));
        EXPECT_EQ("4 machine map host boot\n/dev/null\n3 user map refresh\n/dev/null\n",
                  Read("/var/ostrel/args"));
        EXPECT_EQ("to-log\nto-err\nto-log\nto-err\n", Read(kErrorLog));
        struct stat st;
        ASSERT_EQ(0, stat(kErrorLog, &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        std::vector<std::string> log = LogLines();
        EXPECT_EQ(1, Count(log, std::string("Executing ") + kDriver + " machine map host boot"));
        EXPECT_EQ(1, Count(log, std::string("Executing ") + kDriver + " user map refresh"));
        EXPECT_EQ(0, Count(log, "Group Policy:"));
      });
}

TEST(RunGPMappers, OutcomesAreLogged) {
  ISOLATED_OR_SKIP();
  RunIsolated("case \"$3\" in three) exit 3;; nine) kill -9 $$;; esac\n", "", [] {
    EXPECT_EQ(0x300, torvic::runGPMappers("user", "map", Gp(), true, "three", "login"));
    int killed = torvic::runGPMappers("user", "map", Gp(), true, "nine", "login");
    EXPECT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(0x300, torvic::runGPMappers("user", "map", nullptr, true, "three", "login"));
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(1, Count(log, "Group Policy: runmappers exited with status 3"));
    EXPECT_EQ(1, Count(log, "Group Policy: runmappers terminated by signal 9"));
    EXPECT_EQ(2, Count(log, "Executing "));  // the call without a logger logs nothing
  });
}

TEST(RunGPMappers, NoWaitReturnsThePid) {
  ISOLATED_OR_SKIP();
  RunIsolated("echo $$ > /var/ostrel/pid\n", "", [] {
    int pid = torvic::runGPMappers("machine", "map", Gp(), false, "host", "refresh");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 100 && spawnfv_pending() > 0; ++i) {
      spawnfv_reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::to_string(pid) + "\n", Read("/var/ostrel/pid"));
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(1, Count(log, "Executing "));
    EXPECT_EQ(0, Count(log, "Group Policy:"));
  });
}

TEST(RunGPMappers, TimedOutDriverBlocksOnlyItsOwnClassAndName) {
  ISOLATED_OR_SKIP();
  RunIsolated(
      "echo \"$1 $3\" >> /var/ostrel/runs\n"
      "if [ \"$1 $3\" = \"user slow\" ]; then echo $$ > /var/ostrel/slow.pid; exec sleep 60; fi\n",
      "gp.mappers.timeout: 1\n", [] {
        errno = 0;
        EXPECT_EQ(-1, torvic::runGPMappers("user", "map", Gp(), true, "slow", "login"));
        EXPECT_EQ(ETIMEDOUT, errno);
        const pid_t slow = std::atoi(WaitForFile("/var/ostrel/slow.pid").c_str());
        ASSERT_GT(slow, 0);
        EXPECT_EQ(0, kill(slow, 0));  // not killed
        EXPECT_EQ(-1, torvic::runGPMappers("user", "map", Gp(), true, "slow", "refresh"));
        EXPECT_EQ(EBUSY, errno);
        EXPECT_EQ(0, torvic::runGPMappers("user", "map", Gp(), true, "fast", "login"));
        EXPECT_EQ(0, torvic::runGPMappers("machine", "map", Gp(), true, "slow", "boot"));
        EXPECT_EQ("user slow\nuser fast\nmachine slow\n", Read("/var/ostrel/runs"));
        // Once it has ended, the next run starts.
        kill(slow, SIGKILL);
        for (int i = 0; i < 200 && spawnfv_pending() > 0; ++i) {
          spawnfv_reap();
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_EQ(0u, spawnfv_pending());
        unlink("/var/ostrel/slow.pid");
        EXPECT_EQ(-1, torvic::runGPMappers("user", "map", Gp(), true, "slow", "refresh"));
        EXPECT_EQ(ETIMEDOUT, errno);
        const pid_t again = std::atoi(WaitForFile("/var/ostrel/slow.pid").c_str());
        EXPECT_EQ("user slow\nuser fast\nmachine slow\nuser slow\n", Read("/var/ostrel/runs"));
        if (again > 0) kill(again, SIGKILL);
        std::vector<std::string> log = LogLines();
        EXPECT_EQ(2, Count(log, std::string("Group Policy:  Timeout waiting for ") + kDriver +
                                    " to complete"));
        EXPECT_EQ(1, Count(log, "is still running after its time-out"));
      });
}

TEST(RunGPMappers, UntrustedDriversNeverRun) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    std::string conf;
    int err;
  } cases[] = {
      {"owned by nobody", 0755, 65534, "", EPERM},
      {"group-writable", 0775, 0, "", EPERM},
      {"other-writable", 0757, 0, "", EPERM},
      {"relative path", 0755, 0, "gp.mappers.runmappers: var/ostrel/runmappers\n", EPERM},
      {"in an open directory", 0755, 0, "gp.mappers.runmappers: /var/ostrel/open/runmappers\n",
       EPERM},
      {"link into an open directory", 0755, 0,
       "gp.mappers.runmappers: /var/ostrel/link-to-open\n", EPERM},
      {"missing", 0755, 0, "gp.mappers.runmappers: /var/ostrel/absent\n", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunIsolated(
        "echo ran > /var/ostrel/ran\n", c.conf,
        [&c] {
          mkdir("/var/ostrel/open", 0777);
          chmod("/var/ostrel/open", 0777);
          std::ofstream("/var/ostrel/open/runmappers") << "#!/bin/sh\necho ran > /var/ostrel/ran\n";
          chmod("/var/ostrel/open/runmappers", 0755);
          symlink("/var/ostrel/open/runmappers", "/var/ostrel/link-to-open");
          errno = 0;
          EXPECT_EQ(-1, torvic::runGPMappers("machine", "map", Gp(), true, "host", "boot"));
          EXPECT_EQ(c.err, errno);
          struct stat st;
          EXPECT_NE(0, stat("/var/ostrel/ran", &st));
          std::vector<std::string> log = LogLines();
          EXPECT_EQ(1, Count(log, std::string("Group Policy: Cannot execute ")));
          EXPECT_EQ(1, Count(log, std::string(": ") + strerror(c.err)));
        },
        c.mode, c.owner);
  }
}

TEST(RunGPMappers, ErrorLogIsNotOpenedThroughALink) {
  ISOLATED_OR_SKIP();
  RunIsolated("touch /var/ostrel/ran; echo out\n", "", [] {
    std::ofstream("/var/ostrel/target") << "";
    ASSERT_EQ(0, symlink("/var/ostrel/target", kErrorLog));
    EXPECT_NE(-1, torvic::runGPMappers("machine", "map", Gp(), true, "host", "boot"));
    struct stat st;
    EXPECT_EQ(0, stat("/var/ostrel/ran", &st));  // ran, with standard output closed
    EXPECT_EQ("", Read("/var/ostrel/target"));
  });
}

void AddLogin(const char* user, pid_t pid) {
  struct utmpx u;
  memset(&u, 0, sizeof u);
  u.ut_type = USER_PROCESS;
  u.ut_pid = pid;
  snprintf(u.ut_line, sizeof u.ut_line, "pts/%d", pid);
  snprintf(u.ut_id, sizeof u.ut_id, "%d", pid);
  snprintf(u.ut_user, sizeof u.ut_user, "%s", user);
  setutxent();
  ASSERT_NE(pututxline(&u), nullptr);
  endutxent();
}

TEST(IsUserLoggedIn, ExactNamesOfLoggedInUsers) {
  harness::NoKdc noKdc;  // the agent below has no controller to log in to
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/run").file("/run/utmp", "").file(torvic::OSTREL_CONF_PATH,
                                                             "agent.domain: example.test\n");
  EXPECT_TRUE(iso.run([] {
    torvic::Props().reload();
    EXPECT_FALSE(torvic::IsUserLoggedIn("alice"));  // no agent yet
    ASSERT_NE(nullptr, torvic::ADAgent::GetADAgent(true, true));
    AddLogin("alice", 41);
    EXPECT_TRUE(torvic::IsUserLoggedIn("alice"));
    EXPECT_FALSE(torvic::IsUserLoggedIn("Alice"));
    EXPECT_FALSE(torvic::IsUserLoggedIn("bob"));
  }));
}

}  // namespace
