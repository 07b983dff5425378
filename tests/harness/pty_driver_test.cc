// The pty driver against real programs: what the child sees of its
// terminal, typing and reading, window sizes, signals and exit codes.
#include "harness/pty_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

#include "harness/tempdir.h"

namespace {

using harness::PtyDriver;
using harness::PtySpawn;

PtySpawn Shell(const std::string& command) {
  PtySpawn s;
  s.program = "/bin/sh";
  s.argv = {"sh", "-c", command};
  s.env = {"PATH=/usr/bin:/bin", "TERM=xterm"};
  return s;
}

TEST(PtyDriver, TheChildLeadsASessionOnTheSlaveAsItsControllingTerminal) {
  PtyDriver d(Shell("tty; ps -o sid=,pgid=,tpgid= -p $$; stty size"));
  ASSERT_TRUE(d.started());
  EXPECT_EQ(d.wait(), 0);
  std::string out = d.output();
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  // sid, pgid and the terminal's foreground group are all the child's pid.
  size_t line = out.find('\n');
  ASSERT_NE(line, std::string::npos) << out;
  long sid = 0, pgid = 0, tpgid = 0;
  ASSERT_EQ(sscanf(out.c_str() + line + 1, "%ld %ld %ld", &sid, &pgid, &tpgid), 3) << out;
  EXPECT_EQ(sid, d.pid());
  EXPECT_EQ(pgid, d.pid());
  EXPECT_EQ(tpgid, d.pid());
  EXPECT_NE(out.find("24 80"), std::string::npos) << out;
}

TEST(PtyDriver, TypedLinesReachTheProgramAndItsAnswersAreRead) {
  PtySpawn s = Shell("read line; echo \"got:$line:$((6*7))\"; read again; exit 7");
  s.rows = 30;
  s.cols = 100;
  PtyDriver d(s);
  d.type("hello there\n");
  ASSERT_TRUE(d.expect("got:hello there:42"));
  d.type("\n");
  EXPECT_EQ(d.wait(), 7);
}

TEST(PtyDriver, AResizeIsSeenByTheProgram) {
  PtyDriver d(Shell("trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.01; done"));
  ASSERT_TRUE(d.expect("ready"));
  d.resize(50, 132);
  ASSERT_TRUE(d.expect("50 132"));
  EXPECT_EQ(d.wait(), 0);
}

TEST(PtyDriver, SignalsAndExitCodesComeBack) {
  struct Case {
    const char* command;
    int signal;  // 0: none sent
    int status;
  };
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 0, 3},
      {"echo ready; exec sleep 30", SIGKILL, 128 + SIGKILL},
      {"echo ready; exec sleep 30", SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    PtyDriver d(Shell(c.command));
    if (c.signal != 0) {
      ASSERT_TRUE(d.expect("ready")) << c.command;
      d.signal(c.signal);
    }
    EXPECT_EQ(d.wait(), c.status) << c.command;
  }
}

TEST(PtyDriver, RunsAsTheGivenUserWithPipedOutputOrClosedInput) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  PtySpawn s = Shell("id -u; id -g; echo err >&2; cat; echo done");
  s.uid = 65534;
  s.gid = 65534;
  s.stdoutToPipe = true;
  s.stdinAtEof = true;
  PtyDriver d(s);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_EQ(d.pipeOutput(), "65534\n65534\ndone\n");
  EXPECT_NE(d.output().find("err"), std::string::npos);
}

TEST(PtyDriver, AnEmptyArgumentVectorIsPassedAsItStands) {
  PtySpawn s;
  s.program = "/bin/sh";  // dash reads commands from its terminal then
  s.env = {"PATH=/usr/bin:/bin"};
  PtyDriver d(s);
  d.type("echo argc0-$((2+3))\nexit 4\n");
  EXPECT_TRUE(d.expect("argc0-5"));
  EXPECT_EQ(d.wait(), 4);
}

}  // namespace

namespace {

// A program that cannot start says so on the terminal, with its path and the
// reason, instead of leaving the terminal empty; one on a path with a space
// runs.
TEST(PtyDriver, AProgramThatCannotStartSaysWhyOnTheTerminal) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir dir;  // mode 0700: closed to other users
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.sub("with space").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.sub("closed").c_str(), 0700), 0);
  const std::string spaced = dir.write("with space/prog", "#!/bin/sh\necho started\n", 0755);
  const std::string rootOnly = dir.write("root-only", "#!/bin/sh\necho started\n", 0700);
  const std::string behindClosed = dir.write("closed/prog", "#!/bin/sh\necho started\n", 0755);
  const std::string missing = dir.sub("missing");
  struct Case {
    std::string program;
    uid_t uid;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {missing, 0, 127, "cannot run " + missing + ": No such file or directory"},
      {rootOnly, 65534, 127, "cannot run " + rootOnly + ": Permission denied"},
      {behindClosed, 65534, 127, "cannot run " + behindClosed + ": Permission denied"},
      {spaced, 65534, 0, "started"},
  };
  for (const Case& c : cases) {
    PtySpawn s;
    s.program = c.program;
    s.argv = {"prog"};
    s.env = {"PATH=/usr/bin:/bin"};
    s.uid = s.gid = c.uid;
    PtyDriver d(s);
    EXPECT_EQ(d.wait(), c.status) << c.program;
    EXPECT_NE(d.output().find(c.shown), std::string::npos) << c.program << ": " << d.output();
  }
}

}  // namespace
