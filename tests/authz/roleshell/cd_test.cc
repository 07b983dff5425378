// cd, pwd and read.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builtin_call.h"
#include "capture.h"
#include "catcher.h"
#include "cd.h"
#include "error.h"
#include "harness/tempdir.h"
#include "options.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

using roleshell_test::CallBuiltin;
using roleshell_test::Outcome;
using roleshell_test::RunBuiltin;

class Cd : public ::testing::Test {
 protected:
  void SetUp() override {
    roleshell_test::InitVarsOnce();
    pjenvcheck = 0;
    pjrestricted = 1;
    setvar("IFS", " \t\n", 0);
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    real_ = dir_.path();
    mkdir((real_ + "/sub").c_str(), 0755);
    symlink((real_ + "/sub").c_str(), (real_ + "/link").c_str());
  }
  void TearDown() override {
    unsetvar("CDPATH");
    ASSERT_EQ(chdir(saved_), 0);
    CallBuiltin(cdcmd, {"cd", saved_});
  }
  harness::TempDir dir_;
  std::string real_;
  char saved_[PATH_MAX];
};

TEST_F(Cd, LogicalAndPhysical) {
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", real_}).status, 0);
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", "link"}).status, 0);
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd"}).out, real_ + "/link\n");
  EXPECT_STREQ(lookupvar("PWD"), (real_ + "/link").c_str());
  EXPECT_STREQ(lookupvar("OLDPWD"), real_.c_str());
  char phys[PATH_MAX];
  ASSERT_NE(realpath((real_ + "/sub").c_str(), phys), nullptr);
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd", "-P"}).out, std::string(phys) + "\n");
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", ".."}).status, 0);
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd"}).out, real_ + "\n");
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", "-P", "link"}).status, 0);
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd"}).out, std::string(phys) + "\n");
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", "-"}).status, 0);
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd"}).out, real_ + "\n");
}

TEST_F(Cd, CdpathAndErrors) {
  setvar("CDPATH", real_.c_str(), 0);
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", "/"}).status, 0);
  Outcome o = RunBuiltin(cdcmd, {"cd", "sub"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd"}).out, real_ + "/sub\n");
  unsetvar("CDPATH");
  EXPECT_EQ(RunBuiltin(cdcmd, {"cd", "a", "b"}).err, "too many arguments\n");
  EXPECT_EQ(RunBuiltin(cdcmd, {"cd", "-x"}).err, "unknown option: -x\n");
  EXPECT_EQ(RunBuiltin(cdcmd, {"cd", "/nonexistent"}).err, "can't cd to /nonexistent\n");
  EXPECT_EQ(RunBuiltin(pwdcmd, {"pwd", "x"}).err, "too many arguments\n");
  std::string longpath = "/" + std::string(5000, 'x');
  EXPECT_EQ(RunBuiltin(cdcmd, {"cd", longpath}).err, "can't cd to " + longpath + "\n");
}

TEST_F(Cd, DeeperThanTheCwdArea) {
  ASSERT_EQ(RunBuiltin(cdcmd, {"cd", real_}).status, 0);
  std::string comp(200, 'd');
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(mkdir(comp.c_str(), 0755), 0);
    Outcome o = RunBuiltin(cdcmd, {"cd", "-P", comp});
    ASSERT_EQ(o.status, 0) << i << " " << o.err;
  }
  char* cwd = getcwd(nullptr, 0);
  EXPECT_STREQ(lookupvar("PWD"), cwd);
  free(cwd);
}

// read from a pipe on descriptor 0.
Outcome read_line(const std::string& input, std::vector<std::string> words) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  (void)!write(fds[1], input.data(), input.size());
  close(fds[1]);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  Outcome o = RunBuiltin(readcmd, std::move(words));
  dup2(saved, 0);
  close(saved);
  return o;
}

TEST_F(Cd, Read) {
  Outcome o = read_line("  one two  three  \n", {"read", "a", "b"});
  EXPECT_EQ(o.status, 0);
  EXPECT_STREQ(lookupvar("a"), "one");
  EXPECT_STREQ(lookupvar("b"), "two  three  ");
  read_line("x\\ y z\n", {"read", "a", "b"});
  EXPECT_STREQ(lookupvar("a"), "x y");
  read_line("x\\ y z\n", {"read", "-r", "a", "b"});
  EXPECT_STREQ(lookupvar("a"), "x\\");
  read_line("con\\\ntinued\n", {"read", "a"});
  EXPECT_STREQ(lookupvar("a"), "continued");
  o = read_line("last", {"read", "a", "b", "c"});
  EXPECT_EQ(o.status, 1);
  EXPECT_STREQ(lookupvar("a"), "last");
  EXPECT_STREQ(lookupvar("c"), "");
  EXPECT_EQ(read_line("x\n", {"read"}).err, "arg count\n");
  EXPECT_EQ(read_line("x\n", {"read", "-t", "x", "a"}).err, "timeout value\n");
  EXPECT_EQ(read_line("x\n", {"read", "-t", "1y", "a"}).err, "timeout unit\n");
  pjenvcheck = 1;
  EXPECT_EQ(read_line("/tmp\n", {"read", "PATH"}).err, "PATH: is read only in roleshell\n");
  pjenvcheck = 0;
}

}  // namespace
