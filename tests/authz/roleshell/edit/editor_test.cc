// History and line editing through the shell program: the per-user file
// written at exit and read at the next start, the size from the user's rc
// file, and Tab completion of file names over a terminal. No daemon runs:
// the rules read as disabled, which leaves the builtins alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/pty_driver.h"
#include "program/shell_runner.h"

namespace {

using roleshell_test::RunShell;
using roleshell_test::ShellResult;
using roleshell_test::ShellRun;

const char kHome[] = "/var/tmp/rshome";

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ShellResult Interactive(const std::string& input) {
  ShellRun run;
  run.program = ROLESHELL_GATED;
  run.args = {"-i"};
  run.env = {"HOME=" + std::string(kHome), "PS1=$ "};
  run.input = input;
  return RunShell(run);
}

harness::Isolated Home() {
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs(kHome);
  return iso;
}

TEST(ShellHistoryFile, WrittenAtExitAndReadAtTheNextStart) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Home();
  EXPECT_TRUE(iso.run([] {
    ShellResult first = Interactive("echo one\necho 'a\tb'\nexit\n");
    EXPECT_EQ("one\na\tb\n", first.out) << first.err;
    const std::string path = std::string(kHome) + "/.roleshell_history";
    EXPECT_EQ("_HiStOrY_V2_\necho\\040one\\012\necho\\040'a\\011b'\\012\nexit\\012\n", Read(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ShellResult second = Interactive("history\n");
    EXPECT_EQ("    1 echo one\n    2 echo 'a\tb'\n    3 exit\n    4 history\n", second.out)
        << second.err;
  }));
}

struct SizeCase {
  const char* rc;
  int max;
};

class ShellHistorySize : public ::testing::TestWithParam<SizeCase> {};

// The size comes from the first HISTSIZE line of the user's rc file.
TEST_P(ShellHistorySize, FromTheUsersRcFile) {
  ISOLATED_OR_SKIP();
  const SizeCase c = GetParam();
  harness::Isolated iso = Home();
  if (c.rc[0] != '\0') iso.file(std::string(kHome) + "/.roleshellrc", c.rc);
  EXPECT_TRUE(iso.run([&c] {
    ShellResult r = Interactive("_qrvhis_ -D\n");
    const std::string want = "max: " + std::to_string(c.max) + " ";
    EXPECT_NE(std::string::npos, r.out.find(want)) << c.rc << ": " << r.out;
  }));
}

INSTANTIATE_TEST_SUITE_P(Table, ShellHistorySize,
                         ::testing::Values(SizeCase{"", 100}, SizeCase{"HISTSIZE=200\n", 200},
                                           SizeCase{"HISTSIZE=abc\n", 0},
                                           SizeCase{"HISTSIZE=-3\n", 100},
                                           SizeCase{"HISTSIZE=5000\n", 1000},
                                           SizeCase{"# HISTSIZE=7\nHISTSIZE=8\n", 8},
                                           SizeCase{"export HISTSIZE=50\n", 0}));

// Without HOME: the start-up reports it, the shell keeps a list of its own
// and ends without saving.
TEST(ShellHistoryFile, WithoutHomeNothingIsLoadedOrSaved) {
  ShellRun run;
  run.program = ROLESHELL_GATED;
  run.args = {"-i"};
  run.env = {"PS1=$ "};
  run.input = "echo hi\nhistory\n";
  ShellResult r = RunShell(run);
  EXPECT_EQ("hi\n    1 echo hi\n    2 history\n", r.out) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("can't get history file\n")) << r.err;
  EXPECT_EQ(0, r.status);
}

TEST(ShellHistoryFile, WithoutTheCookieNothingIsLoaded) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Home();
  iso.file(std::string(kHome) + "/.roleshell_history", "echo\\040old\\012\n", 0600);
  EXPECT_TRUE(iso.run([] {
    ShellResult r = Interactive("history\n");
    EXPECT_EQ("    1 history\n", r.out) << r.err;
  }));
}

struct BuiltinCase {
  const char* input;
  const char* out;       // the whole standard output
  const char* errPart;   // a part of the error output ("" for none)
};

class ShellHistoryBuiltins : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(ShellHistoryBuiltins, Run) {
  ISOLATED_OR_SKIP();
  const BuiltinCase c = GetParam();
  harness::Isolated iso = Home();
  EXPECT_TRUE(iso.run([&c] {
    ShellResult r = Interactive(c.input);
    EXPECT_EQ(c.out, r.out) << c.input << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.errPart)) << c.input << "\n" << r.err;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellHistoryBuiltins,
    ::testing::Values(
        BuiltinCase{"echo a\necho b\nfc -l\n", "a\nb\n    1 echo a\n    2 echo b\n    3 fc -l\n", ""},
        BuiltinCase{"echo a\nfc -ln\n", "a\necho a\nfc -ln\n", ""},
        BuiltinCase{"echo one\nr 1\nhistory\n",
                    "one\none\n    1 echo one\n    2 r 1\n    3 echo one\n    4 history\n", "echo one\n"},
        BuiltinCase{"echo ls\nfc -e - ls=cat 1\n", "ls\ncat\n", ""},
        BuiltinCase{"echo a\nfc -l nosuchprefix\n", "a\n", "history pattern not found: nosuchprefix"},
        BuiltinCase{"echo a\nr\n", "a\n", "missing <history_number> argument\n\n"},
        BuiltinCase{"_qrvhis_ -X\n", "", "unknown _qrvhis_ option: -X"},
        BuiltinCase{"echo a\n_qrvhis_ -M /no/such/file\nhistory\n", "a\n    1 echo a\n    2 history\n",
                    "Unable to read history master file /no/such/file\n"},
        BuiltinCase{"echo a\nhistory -c\necho b\nhistory\n", "a\nb\n    1 echo b\n    2 history\n", ""},
        BuiltinCase{"bind -l >/dev/null; echo \"rc=$?\"\n", "rc=0\n", ""}));

harness::PtySpawn Terminal(const std::string& cwd) {
  harness::PtySpawn spawn;
  spawn.program = ROLESHELL_GATED;
  spawn.argv = {"roleshell", "-i"};
  spawn.env = {"HOME=" + std::string(kHome), "PS1=$ ", "TERM=vt100"};
  spawn.cwd = cwd;
  return spawn;
}

// The home, and 150 files f000 to f149 in "/var/tmp/many".
harness::Isolated HomeWithManyFiles() {
  harness::Isolated iso = Home();
  iso.tmpfs("/var/tmp/many");
  for (int i = 0; i < 150; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/var/tmp/many/f%03d", i);
    iso.file(name, "");
  }
  return iso;
}

// Tab on "/us" gives "/usr/"; the listing of many candidates asks first.
TEST(ShellCompletion, CompletesFileNamesAndAsksBeforeALongListing) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = HomeWithManyFiles();
  EXPECT_TRUE(iso.run([] {
    harness::PtyDriver pty(Terminal("/"));
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("$ ")) << pty.output();
    pty.type("echo /us\t");
    // The editor redraws only what changed: "r/" after "/us".
    ASSERT_TRUE(pty.expect("r/")) << pty.output();
    pty.type("\n");
    ASSERT_TRUE(pty.expect("\n/usr/\r\n")) << pty.output();
    ASSERT_TRUE(pty.expect("$ ")) << pty.output();
    pty.type("echo /var/tmp/many/f\t");
    ASSERT_TRUE(pty.expect("Display all 150 possibilities? (y or n)")) << pty.output();
    pty.type("n");
    pty.readFor(200);
    pty.type("\x15" "exit\n");
    EXPECT_EQ(0, pty.wait());
  }));
}

// A listing taller than the window stops after a screenful less one line at
// "--More--": space shows the rest, escape ends the listing there.
TEST(ShellCompletion, LongListingPagesAtMore) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = HomeWithManyFiles();
  EXPECT_TRUE(iso.run([] {
    struct Case {
      const char* key;
      bool rest;  // the names after the first screenful are shown
    };
    for (const Case& c : {Case{" ", true}, Case{"\x1b", false}}) {
      SCOPED_TRACE(c.rest ? "space" : "escape");
      // 80 columns give five names a row; 24 lines, 23 rows a screen.
      harness::PtyDriver pty(Terminal("/"));
      ASSERT_TRUE(pty.started());
      ASSERT_TRUE(pty.expect("$ ")) << pty.output();
      pty.type("echo /var/tmp/many/f\t");
      ASSERT_TRUE(pty.expect("Display all 150 possibilities? (y or n)")) << pty.output();
      pty.type("y");
      ASSERT_TRUE(pty.expect("--More--")) << pty.output();
      std::string page = pty.output();
      EXPECT_NE(std::string::npos, page.find("f114")) << page;
      EXPECT_EQ(std::string::npos, page.find("f115")) << page;
      pty.type(c.key);
      if (c.rest) {
        ASSERT_TRUE(pty.expect("f149")) << pty.output();
      }
      pty.type("\x15" "echo done\n");
      ASSERT_TRUE(pty.expect("\ndone\r\n")) << pty.output();
      EXPECT_EQ(c.rest, pty.output().find("f115") != std::string::npos) << pty.output();
      EXPECT_EQ(c.rest, pty.output().find("f149") != std::string::npos) << pty.output();
      pty.type("exit\n");
      EXPECT_EQ(0, pty.wait());
    }
  }));
}

// Several candidates: their common part is inserted, they are listed on
// one row, and the line comes back for more typing.
TEST(ShellCompletion, SeveralCandidatesInsertTheCommonPartAndList) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Home();
  iso.tmpfs("/var/tmp/two").file("/var/tmp/two/abc1", "").file("/var/tmp/two/abc2", "");
  EXPECT_TRUE(iso.run([] {
    harness::PtyDriver pty(Terminal("/var/tmp/two"));
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("$ ")) << pty.output();
    pty.type("echo a\t");
    ASSERT_TRUE(pty.expect("abc1\t")) << pty.output();
    ASSERT_TRUE(pty.expect("abc2")) << pty.output();
    pty.type("\n");
    ASSERT_TRUE(pty.expect("\nabc\r\n")) << pty.output();
    pty.type("exit\n");
    EXPECT_EQ(0, pty.wait());
  }));
}

}  // namespace
