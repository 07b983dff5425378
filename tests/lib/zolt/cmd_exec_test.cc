#include "zolt/cmd_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "harness/tempdir.h"

namespace {

using zolt::CmdExec;
using zolt::CmdExecRequest;
using zolt::CmdExecResult;

CmdExecRequest Shell(const std::string& script) {
  CmdExecRequest r;
  r.path = "/bin/sh";
  r.argv = {"sh", "-c", script};
  return r;
}

TEST(CmdExecTest, ArgumentsArriveAsTheyAreWithNoShell) {
  harness::TempDir d;
  CmdExecRequest r;
  r.path = "/usr/bin/printf";
  r.argv = {"printf", "[%s]\n", "a b", "  two  blanks ", "'single'", "\"double\"",
            "$(touch " + d.sub("pwned") + ")", "; touch " + d.sub("pwned"), "*", ""};
  CmdExecResult out;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "[a b]\n[  two  blanks ]\n['single']\n[\"double\"]\n[$(touch " +
                            d.sub("pwned") + ")]\n[; touch " + d.sub("pwned") + "]\n[*]\n[]\n");
  EXPECT_EQ(access(d.sub("pwned").c_str(), F_OK), -1);
}

TEST(CmdExecTest, EnvironmentIsExactlyTheGivenOne) {
  CmdExecRequest r;
  r.path = "/usr/bin/env";
  r.env = {"A=1", "B=two words", "C="};
  CmdExecResult out;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "A=1\nB=two words\nC=\n");
  r.env.clear();
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "");
  // After the caller's own.
  ASSERT_EQ(setenv("OSTREL_CMD_EXEC_TEST", "inherited", 1), 0);
  r.env = {"B=2"};
  r.inheritEnvironment = true;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_NE(out.output.find("OSTREL_CMD_EXEC_TEST=inherited\n"), std::string::npos);
  EXPECT_EQ(out.output.substr(out.output.size() - 4), "B=2\n");
  unsetenv("OSTREL_CMD_EXEC_TEST");
}

TEST(CmdExecTest, InputIsDeliveredAndOutputCaptured) {
  // More than any pipe or socket buffer holds, in both directions at once.
  std::string input;
  for (int i = 0; i < 600000; ++i) input += static_cast<char>(i * 7);
  CmdExecRequest r;
  r.path = "/bin/cat";
  r.input = input;
  CmdExecResult out;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_TRUE(out.output == input) << out.output.size();

  // No input: standard input is at its end at once.
  r.input = std::string_view();
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "");

  // A program that reads none of its input still ends normally.
  CmdExecRequest deaf = Shell("exec 0<&-; echo done");
  deaf.input = input;
  ASSERT_EQ(CmdExec(deaf, &out), 0);
  EXPECT_EQ(out.output, "done\n");
}

TEST(CmdExecTest, OutputAndErrorsApartOrTogetherAndCut) {
  CmdExecRequest r = Shell("echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  CmdExecResult out;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "out1\nout2\n");
  EXPECT_EQ(out.errors, "err1\nerr2\n");
  r.errorsToOutput = true;
  ASSERT_EQ(CmdExec(r, &out), 0);
  EXPECT_EQ(out.output, "out1\nerr1\nout2\nerr2\n");
  EXPECT_EQ(out.errors, "");

  // Output beyond the limit is read and dropped: the program is not blocked.
  CmdExecRequest big = Shell("head -c 500000 /dev/zero; echo tail >&2");
  big.outputMax = 100;
  ASSERT_EQ(CmdExec(big, &out), 0);
  EXPECT_EQ(out.output, std::string(100, '\0'));
  EXPECT_EQ(out.errors, "tail\n");
}

TEST(CmdExecTest, ExitStatusAndSignals) {
  struct Case {
    const char* script;
    bool signaled;
    int code;
  } cases[] = {
      {"exit 0", false, 0}, {"exit 3", false, 3}, {"exit 255", false, 255},
      {"kill -TERM $$", true, SIGTERM}, {"kill -KILL $$", true, SIGKILL},
  };
  for (const Case& c : cases) {
    int st = CmdExec(Shell(c.script));
    ASSERT_NE(st, -1) << c.script;
    if (c.signaled) {
      ASSERT_TRUE(WIFSIGNALED(st)) << c.script;
      EXPECT_EQ(WTERMSIG(st), c.code) << c.script;
    } else {
      ASSERT_TRUE(WIFEXITED(st)) << c.script;
      EXPECT_EQ(WEXITSTATUS(st), c.code) << c.script;
    }
  }
}

TEST(CmdExecTest, ProgramThatCannotRunGivesTheExecError) {
  harness::TempDir d;
  std::string plain = d.write("plain", "#!/bin/sh\necho hi\n", 0644);
  struct Case {
    std::string path;
    int err;
  } cases[] = {{d.sub("missing"), ENOENT}, {plain, EACCES}, {d.path(), EACCES}};
  for (const Case& c : cases) {
    CmdExecRequest r;
    r.path = c.path;
    errno = 0;
    EXPECT_EQ(CmdExec(r), -1) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  int st;
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);  // every child reaped
  EXPECT_EQ(errno, ECHILD);
}

TEST(CmdExecTest, TimeLimitKillsAndReaps) {
  CmdExecRequest r = Shell("echo started; exec sleep 30");
  r.timeLimit = std::chrono::milliseconds(200);
  CmdExecResult out;
  auto start = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(CmdExec(r, &out), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out.output, "started\n");
  int st;
  EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // A program that ends in time gives its status under a limit too.
  r = Shell("exit 4");
  r.timeLimit = std::chrono::seconds(30);
  st = CmdExec(r);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
}

TEST(CmdExecTest, BackgroundChildKeepingTheOutputOpenDoesNotHoldTheCall) {
  CmdExecResult out;
  ASSERT_EQ(CmdExec(Shell("sleep 30 & echo $!"), &out), 0);
  pid_t background = static_cast<pid_t>(atoi(out.output.c_str()));
  ASSERT_GT(background, 0);
  kill(background, SIGKILL);
}

TEST(CmdExecTest, NoDescriptorOfTheCallerReachesTheProgram) {
  // Open without close-on-exec, and one below 3 as well: only 0, 1 and 2 arrive.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  CmdExecRequest r = Shell("cd /proc/self/fd && echo *");
  r.input = "x";
  CmdExecResult out;
  int st = CmdExec(r, &out);
  dup2(saved, 0);
  close(saved);
  close(leaked);
  ASSERT_EQ(st, 0);
  // The shell's own listing of its descriptors; the glob's directory handle
  // is the one above 2.
  EXPECT_TRUE(out.output == "0 1 2\n" || out.output == "0 1 2 3\n") << out.output;
}

}  // namespace
