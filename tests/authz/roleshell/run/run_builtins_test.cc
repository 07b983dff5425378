// Lookup, jobs and traps as the builtins show them, through the ungated
// program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "program/shell_runner.h"

namespace roleshell_test {
namespace {

TEST(ShellTrapList, FortyEightItemsOnShortLines) {
  ShellResult r = RunC("trap -l");
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line, word;
  int items = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    std::istringstream words(line);
    while (words >> word) items++;
  }
  EXPECT_EQ(items, 48);
  EXPECT_EQ(r.out.compare(0, 13, "HUP INT QUIT "), 0) << r.out;
  // Numbers without a name stand as numbers.
  EXPECT_NE(r.out.find("32 33 RTMIN "), std::string::npos) << r.out;
}

TEST(ShellJobs, FifthJobGrowsTheTableAndKeepsNumbers) {
  ShellResult r = RunC(
      "for i in 1 2 3 4 5; do sleep 100 & done; set -- $(jobs -s); echo $#; "
      "for j in 1 2 3 4 5; do [ \"$(jobid %$j)\" -gt 0 ] && echo job$j; done; "
      "/bin/kill -PIPE $(jobid %1) $(jobid %2) $(jobid %3) $(jobid %4) $(jobid %5); wait; echo done");
  EXPECT_EQ(r.out, "5\njob1\njob2\njob3\njob4\njob5\ndone\n");
  EXPECT_EQ(r.status, 0);
}

struct JobCase {
  const char* script;
  const char* err;
  int status;
};

class ShellJobNames : public ::testing::TestWithParam<JobCase> {};

TEST_P(ShellJobNames, FailWithTheirMessage) {
  ShellResult r = RunC(GetParam().script);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellJobNames,
    ::testing::Values(JobCase{"jobid %2", "jobid: No such job: %2\n", 2},
                      JobCase{"jobid", "jobid: No current job\n", 2},
                      JobCase{"sleep 100 & jobid %-; s=$?; /bin/kill -PIPE $!; exit $s",
                              "jobid: No previous job\n", 2},
                      // Without a terminal the command texts are empty: "%" names both.
                      JobCase{"sleep 100 & sleep 100 & jobid %; s=$?; /bin/kill -PIPE $(jobs -s); exit $s",
                              "jobid: %: ambiguous\n", 2},
                      JobCase{"jobs -x", "jobs: unknown option: -x\n", 2},
                      JobCase{"sleep 100 & fg; s=$?; /bin/kill $!; exit $s", "fg: job not created under job control\n", 2}));

// The job line of an interactive shell: its command text is cut at 196
// characters, with "..." after them.
TEST(ShellJobs, CommandTextIsCut) {
  std::string filler(300, 'a');
  ShellRun run;
  // The sleep is the subshell's last command: it runs in the subshell's
  // process, so $! is the sleep. SIGKILL, because the child of an
  // interactive shell ignores SIGTERM until it has reset its signals.
  run.args = {"-i", "-c", "{ : " + filler + "; sleep 100; } & jobs; /bin/kill -KILL $!; wait"};
  ShellResult r = RunShell(run);
  std::string text = ": " + filler;
  text = text.substr(0, 196) + "...";
  EXPECT_EQ(r.out, "[1] + Running                 " + text + "\n");
}

TEST(ShellHash, ListsProgramsAndMarksThemAfterCd) {
  ShellResult r = RunC("hash cat; echo x | cat >/dev/null; hash; cd /; hash; type cat echo");
  EXPECT_EQ(r.out,
            "/usr/bin/cat\n/usr/bin/cat*\ncat is a tracked alias for /usr/bin/cat\n"
            "echo is a shell builtin\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ShellLookup, DirectoryOnThePathGivesPermissionDenied) {
  ShellResult r = RunC("bin");
  EXPECT_EQ(r.err, "bin: Permission denied\n");
  EXPECT_EQ(r.status, 127);
}

TEST(ShellLookup, NoExecBuiltinExecIsLookedUpAsAProgram) {
  ShellResult r = RunC("exec echo hi; echo $?");
  EXPECT_EQ(r.out, "127\n");
  EXPECT_EQ(r.err, "exec: not found\n");
}

}  // namespace
}  // namespace roleshell_test
