// The programs as a whole: the gate's refusal, the start-up environment,
// here-documents of every size, and hang-up during a read.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "harness/pty_driver.h"
#include "harness/tempdir.h"
#include "shell_runner.h"

namespace roleshell_test {
namespace {

TEST(GatedShell, RefusesProgramsButRunsBuiltins) {
  ShellRun run;
  run.program = ROLESHELL_GATED;
  run.args = {"-c", "/bin/echo a b c d e; echo $?; cat /etc/shadow; echo builtin ok"};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out, "127\nbuiltin ok\n");
  // Without a daemon the rules read as disabled: a warning at start, then
  // every program refused.
  EXPECT_EQ(r.err,
            "Warning: Pallidor is disabled.\nPallidor is disabled, unable to check command.\n"
            "/bin/echo a b ... : command not allowed\nPallidor is disabled, unable to check command.\n"
            "cat /etc/shadow : command not allowed\n");
  EXPECT_EQ(r.status, 0);
}

TEST(GatedShell, RefusedCommandLeavesNoAssignmentAndForksNothing) {
  ShellRun run;
  run.program = ROLESHELL_GATED;
  run.args = {"-c", "FOO=1 ls; echo \"[${FOO-unset}] $?\"; ls"};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out, "[unset] 127\n");
  EXPECT_EQ(r.status, 127);
}

struct EnvCase {
  const char* script;
  const char* out;
  const char* err;
  int status;
};

class ShellStartupEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ShellStartupEnvironment, ChecksAssignments) {
  const EnvCase& c = GetParam();
  ShellResult r = RunC(c.script);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, ShellStartupEnvironment,
                         ::testing::Values(EnvCase{"PATH=/opt; echo never", "", "PATH: is read only in roleshell\n", 2},
                                           EnvCase{"LC_ALL=../x; echo never", "",
                                                   "LC_ALL: is set to unsafe value, denied.\n", 2},
                                           EnvCase{"LDX=1; echo $LDX", "1\n", "", 0},
                                           EnvCase{"echo $SHELL; SHELL=/bin/sh", "/usr/bin/roleshell\n",
                                                   "SHELL: is read only\n", 2},
                                           EnvCase{"echo $PJROLE", "None\n", "", 0}));

TEST(ShellStartupEnvironment, LoaderVariablesAndInheritedPathAreNotImported) {
  ShellRun run;
  run.args = {"-c", "env; echo \"path=$PATH\""};
  run.env = {"LD_LIBRARY_PATH=/tmp/evil", "LD_PRELOAD=/x", "PATH=/tmp/evil:/usr/bin", "KEEP=1"};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out.find("LD_"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KEEP=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("path=/usr:/usr/bin\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/tmp/evil"), std::string::npos) << r.out;
}

class ShellHereDocument : public ::testing::TestWithParam<size_t> {};

// Literal documents up to 4096 bytes are written by the shell, longer ones
// and expanded ones by a writer child: every size arrives whole.
TEST_P(ShellHereDocument, ArrivesWhole) {
  size_t size = GetParam();
  harness::TempDir dir;
  std::string line(63, 'x');
  line += '\n';
  std::string doc;
  while (doc.size() + line.size() < size) doc += line;
  doc += std::string(size - doc.size() - 1, 'y') + "\n";
  ASSERT_EQ(doc.size(), size);
  std::string script = "cat <<'E' | wc -c\n" + doc + "E\ncat <<E | wc -c\n" + doc + "E\n";
  ShellRun run;
  run.args = {dir.write("doc.sh", script)};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out, std::to_string(size) + "\n" + std::to_string(size) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShellHereDocument, ::testing::Values(1, 4095, 4096, 4097, 1 << 20));

// A trim of a long value after more than a block of document text.
TEST(ShellHereDocumentExpanded, TrimAfterALongStretchOfText) {
  std::string pad(1000, 'p'), x(3000, 'a');
  harness::TempDir dir;
  ShellRun run;
  run.args = {dir.write("trim.sh", "x=" + x + "b\ncat <<E\n" + pad + "${x%b}" + pad + "${#x}\nE\n")};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out, pad + x + pad + "3001\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ShellScript, WithoutInterpreterLineRunsInAFreshShell) {
  harness::TempDir dir;
  std::string script = dir.write("noline", "echo \"args: $# $1 $2\"; f 2>/dev/null || echo no function\n", 0755);
  ShellResult r = RunC("f() { echo parent; }; alias a=b; " + script + " one two; echo $?");
  EXPECT_EQ(r.out, "args: 2 one two\nno function\n0\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ShellScript, ReadFromAFileWithItsNameInErrors) {
  harness::TempDir dir;
  std::string script = dir.write("s.sh", "echo start\nif true; then\ndone\n");
  ShellRun run;
  run.args = {script};
  ShellResult r = RunShell(run);
  EXPECT_EQ(r.out, "start\n");
  EXPECT_EQ(r.err, script + ": 3: Syntax error: \"done\" unexpected (expecting \"fi\")\n");
  EXPECT_EQ(r.status, 2);
}

TEST(ShellScript, DotFileReturnEndsOnlyTheDotFile) {
  harness::TempDir dir;
  std::string dot = dir.write("inc", "echo in dot; return 4; echo never\n");
  ShellResult r = RunC(". " + dot + "; echo after $?");
  EXPECT_EQ(r.out, "in dot\nafter 4\n");
  EXPECT_EQ(r.status, 0);
}

harness::PtySpawn Interactive(std::vector<std::string> args) {
  harness::PtySpawn spawn;
  spawn.program = ROLESHELL_UNGATED;
  spawn.argv = {"roleshell"};
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "PS1=$ ", "TERM=dumb"};
  return spawn;
}

// A hang-up while `read` waits: the EXIT trap runs once and the shell ends
// with status 0 (not from inside the signal handler).
TEST(ShellHangUp, DuringReadRunsTheExitTrapOnce) {
  harness::PtySpawn spawn = Interactive({"-c", "trap 'echo exit-trap' EXIT; echo ready; read x; echo after"});
  spawn.stdoutToPipe = true;
  harness::PtyDriver pty(spawn);
  ASSERT_TRUE(pty.started());
  for (int i = 0; i < 200 && pty.pipeOutput().find("ready") == std::string::npos; i++) pty.readFor(10);
  ASSERT_NE(pty.pipeOutput().find("ready\n"), std::string::npos);
  pty.readFor(50);
  pty.signal(SIGHUP);
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(pty.pipeOutput(), "ready\nexit-trap\n");
}

TEST(ShellJobControl, StopAndForegroundAJob) {
  harness::PtyDriver pty(Interactive({"-i", "-m"}));
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.expect("$ "));
  pty.type("sleep 100\n");
  pty.readFor(300);
  pty.type("\x1a");
  ASSERT_TRUE(pty.expect("[1] + TSTP")) << pty.output();
  ASSERT_TRUE(pty.expect("sleep 100")) << pty.output();
  ASSERT_TRUE(pty.expect("$ "));
  pty.type("exit\n");
  ASSERT_TRUE(pty.expect("You have stopped jobs.")) << pty.output();
  ASSERT_TRUE(pty.expect("$ "));
  pty.type("fg\n");
  ASSERT_TRUE(pty.expect("sleep 100\r\n")) << pty.output();
  pty.readFor(200);
  pty.type("\x03");
  ASSERT_TRUE(pty.expect("$ ")) << pty.output();
  pty.type("exit 5\n");
  EXPECT_EQ(pty.wait(), 5);
}

// Ctrl-C kills the foreground sleep and, the shell being interactive,
// breaks out of the loop: the rest of the line runs, and the shell goes on.
TEST(ShellJobControl, InterruptBreaksAnInteractiveLoop) {
  harness::PtyDriver pty(Interactive({"-i", "-m"}));
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.expect("$ "));
  pty.type("while :; do sleep 10; done; echo after-loop\n");
  ASSERT_TRUE(pty.expect("after-loop\r\n"));  // the line as typed
  pty.readFor(300);
  pty.type("\x03");
  ASSERT_TRUE(pty.expect("after-loop\r\n", 5000)) << pty.output();
  ASSERT_TRUE(pty.expect("$ ")) << pty.output();
  pty.type("echo alive\n");
  ASSERT_TRUE(pty.expect("echo alive\r\nalive\r\n")) << pty.output();
  pty.type("exit\n");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(ShellJobControl, IgnoreEofGivesFiftyRemindersThenExits) {
  harness::PtyDriver pty(Interactive({"-i", "-I"}));
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.expect("$ "));
  for (int i = 0; i < 50; i++) {
    pty.type("\x04");
    ASSERT_TRUE(pty.expect("Use \"exit\" to leave shell.")) << i;
    ASSERT_TRUE(pty.expect("$ ")) << i;
  }
  pty.type("\x04");
  EXPECT_EQ(pty.wait(), 0);
}

}  // namespace
}  // namespace roleshell_test
