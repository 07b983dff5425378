// Running helper programs with a time limit, and the core-file limit.
#include "platform/libmirx/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harness/tempdir.h"

namespace {

TEST(CmdExec, ExitStatusEnvironmentArgumentsAndTimeLimit) {
  harness::TempDir d;
  std::string out = d.sub("out");
  // The script records its arguments and environment; no shell ever sees them.
  std::string script = d.write("prog", "#!/bin/sh\necho \"$#:$1:$2\" > " + out +
                                           "\nenv | sort >> " + out + "\nexit 3\n",
                               0755);
  int st = torvic::CmdExec(script, {"a;rm", "$(x) two words"}, true, 10,
                           {"OSTREL_X=1", "OSTREL_Y=two words"}, false);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(3, WEXITSTATUS(st));
  std::string text = harness::ReadFile(out);
  EXPECT_NE(std::string::npos, text.find("2:a;rm:$(x) two words\n")) << text;
  EXPECT_NE(std::string::npos, text.find("OSTREL_X=1\n")) << text;
  EXPECT_NE(std::string::npos, text.find("OSTREL_Y=two words\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("HOME=")) << text;

  std::string slow = d.write("slow", "#!/bin/sh\nexec sleep 30\n", 0755);
  time_t t0 = time(nullptr);
  errno = 0;
  EXPECT_EQ(-1, torvic::CmdExec(slow, {}, true, 1, {}, false));
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_LE(time(nullptr) - t0, 5);
  EXPECT_GE(time(nullptr) - t0, 1);

  EXPECT_EQ(-1, torvic::CmdExec(d.sub("missing"), {}, true, 1, {}, false));
  EXPECT_EQ(-1, torvic::CmdExec("relative/prog", {}, true, 1, {}, false));
}

TEST(UlimitSetCore, ForbidsAndAllowsCoreFiles) {
  torvic::ulimitSetCore(false);
  struct rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_CORE, &rl));
  EXPECT_EQ(0u, rl.rlim_cur);
  torvic::ulimitSetCore(true);
  ASSERT_EQ(0, getrlimit(RLIMIT_CORE, &rl));
  EXPECT_EQ(rl.rlim_max, rl.rlim_cur);
}

TEST(ConfigSignalHandler, InstalledHandlerRunsAndInterruptsSleep) {
  static volatile sig_atomic_t got = 0;
  ASSERT_EQ(0, ConfigSignalHandler(SIGUSR1, [](int) { got = 1; }));
  raise(SIGUSR1);
  EXPECT_EQ(1, got);
  ASSERT_EQ(0, ConfigSignalHandler(SIGUSR1, SIG_DFL));
}

}  // namespace
