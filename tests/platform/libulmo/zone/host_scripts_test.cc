// The join and leave tools' script runs: exit statuses, scripts that are
// missing or cannot run, runs without waiting, and scripts that never end
// (they and their children ended with the whole process group).
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "harness/proc_stats.h"
#include "harness/tempdir.h"
#include "platform/libulmo/zone/host_scripts.h"
#include "zolt/osport.h"

namespace torvic {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HostScripts, WaitedRuns) {
  harness::TempDir d;
  struct Case {
    const char* what;
    std::string script;
    int mode;
    std::vector<std::string> args;
    int result;     // RunConfigScript's result (an exit code when >= 0)
    int err;        // errno when the result is -1
    std::string out;  // what the script wrote to d/out
  } cases[] = {
      {"arguments as given", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$OUT\"\n", 0755, {"a b", "$(x)", ";"}, 0, 0,
       "a b|$(x)|;|"},
      {"exit status", "#!/bin/sh\nexit 3\n", 0755, {}, 3, 0, ""},
      {"no standard streams of the caller",
       "#!/bin/sh\nread x; echo \"[$x]\" > \"$OUT\"; echo out; echo err >&2\n", 0755, {}, 0, 0, "[]\n"},
      {"not executable", "#!/bin/sh\nexit 0\n", 0644, {}, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(d.sub("out").c_str());
    setenv("OUT", d.sub("out").c_str(), 1);
    const std::string script = d.write("s", c.script, c.mode);
    chmod(script.c_str(), static_cast<mode_t>(c.mode));
    errno = 0;
    int r = RunConfigScript(script, c.args, true, 10);
    if (c.result < 0) {
      EXPECT_EQ(r, -1);
    } else {
      ASSERT_TRUE(WIFEXITED(r)) << r;
      EXPECT_EQ(WEXITSTATUS(r), c.result);
    }
    EXPECT_EQ(Read(d.sub("out")), c.out);
  }
  errno = 0;
  EXPECT_EQ(RunConfigScript(d.sub("missing"), "x", true), -1);
  EXPECT_EQ(errno, ENOENT);
  unsetenv("OUT");
}

TEST(HostScripts, RunWithoutWaitingGivesThePid) {
  harness::TempDir d;
  const std::string script = d.write("s", "#!/bin/sh\necho \"$1\" > \"" + d.sub("out") + "\"\n", 0755);
  const size_t before = spawnfv_pending();
  int pid = RunConfigScript(script, "restart", false);
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(Read(d.sub("out")), "restart\n");
  spawnfv_reap();
  EXPECT_EQ(spawnfv_pending(), before);
}

// The script and its child ignore SIGTERM and never end: both are gone when
// the run returns, a little after the limit.
TEST(HostScripts, ScriptThatNeverEndsIsEndedWithItsChildren) {
  harness::TempDir d;
  const std::string pids = d.sub("pids");
  const std::string script = d.write("hang",
                                     "#!/bin/sh\ntrap '' TERM\necho $$ >> '" + pids + "'\nsleep 100000 &\necho $! >> '" +
                                         pids + "'\nwait\n",
                                     0755);
  struct Case {
    bool quiet;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet);
    unlink(pids.c_str());
    const auto start = std::chrono::steady_clock::now();
    ScriptResult r = RunTimedScript(script, {}, 1, c.quiet);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(8));
    std::ifstream in(pids);
    std::vector<int> seen;
    for (int pid; in >> pid;) seen.push_back(pid);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(waitpid(seen[0], nullptr, WNOHANG), -1) << "the script is reaped";
    for (int i = 0; i < 200 && !harness::ProcEnded(seen[1]); ++i) usleep(10000);  // its parent's parent reaps it
    for (int pid : seen) EXPECT_TRUE(harness::ProcEnded(pid)) << pid;
  }
  // Through RunConfigScript: -1 with ETIMEDOUT.
  errno = 0;
  EXPECT_EQ(RunConfigScript(script, {}, true, 1), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(HostScripts, ScriptThatEndsInTimeKeepsWhatItStartedInTheBackground) {
  harness::TempDir d;
  const std::string script =
      d.write("bg", "#!/bin/sh\nsleep 100000 </dev/null >/dev/null 2>&1 &\necho $! > '" + d.sub("pid") + "'\n", 0755);
  ScriptResult r = RunTimedScript(script, {}, 5);
  EXPECT_TRUE(r.ok());
  int pid = 0;
  std::ifstream(d.sub("pid")) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(harness::ProcEnded(pid));
  kill(pid, SIGKILL);
}

}  // namespace
}  // namespace torvic
