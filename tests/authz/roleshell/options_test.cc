// Options and positional parameters: set, shift, getopts, the version
// banner, giving up privileges.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builtin_call.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "options.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

using roleshell_test::CallBuiltin;
using roleshell_test::Outcome;
using roleshell_test::RunBuiltin;

std::string params() {
  std::string s;
  for (int i = 0; i < shellparam.count; i++) s += std::string(shellparam.values[i]) + "|";
  return s;
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    roleshell_test::InitVarsOnce();
    pjenvcheck = 0;
  }
};

TEST_F(Options, ShiftAndSetDashDash) {
  RunBuiltin(setcmd, {"set", "--", "a", "b", "c"});
  EXPECT_EQ(params(), "a|b|c|");
  EXPECT_EQ(RunBuiltin(shiftcmd, {"shift", "4"}).status, 1);
  EXPECT_EQ(params(), "a|b|c|");
  EXPECT_EQ(RunBuiltin(shiftcmd, {"shift", "2"}).status, 0);
  EXPECT_EQ(params(), "c|");
  Outcome bad = RunBuiltin(shiftcmd, {"shift", "x"});
  EXPECT_EQ(bad.kind, EXC_ERROR);
  EXPECT_EQ(bad.err, "Illegal number: x\n");
  xflag = vflag = 1;
  RunBuiltin(setcmd, {"set", "-"});
  EXPECT_EQ(xflag, 0);
  EXPECT_EQ(vflag, 0);
  EXPECT_EQ(params(), "c|");
  RunBuiltin(setcmd, {"set", "--"});
  EXPECT_EQ(params(), "");
}

TEST_F(Options, SetListings) {
  for (auto& o : optlist) o.value = 0;
  Outcome on = RunBuiltin(setcmd, {"set", "-o"});
  EXPECT_EQ(on.out.substr(0, 24), "Current option settings\n");
  EXPECT_NE(on.out.find("errexit         off\n"), std::string::npos) << on.out;
  int lines = 0;
  for (char c : on.out) lines += c == '\n';
  EXPECT_EQ(lines, 19);
  eflag = 1;
  Outcome off = RunBuiltin(setcmd, {"set", "+o"});
  eflag = 0;
  EXPECT_EQ(off.out,
            "set -o errexit +o noglob +o ignoreeof +o interactive +o monitor +o noexec\n"
            "set +o stdin +o xtrace +o verbose +o vi +o emacs +o noclobber\n"
            "set +o allexport +o notify +o nounset +o privileged +o trapsasync +o physical\n");
}

TEST_F(Options, SetErrorsAndEditingModes) {
  EXPECT_EQ(RunBuiltin(setcmd, {"set", "-Z"}).err, "Illegal option -Z\n");
  EXPECT_EQ(RunBuiltin(setcmd, {"set", "-o", "nosuch"}).err, "Illegal option -o nosuch\n");
  EXPECT_EQ(RunBuiltin(setcmd, {"set", "--version"}).err, "Illegal option --\n");
  RunBuiltin(setcmd, {"set", "-o", "emacs"});
  RunBuiltin(setcmd, {"set", "-o", "vi"});
  EXPECT_EQ(Vflag, 1);
  EXPECT_EQ(Eflag, 0);
  RunBuiltin(setcmd, {"set", "-o", "verbose"});
  EXPECT_EQ(vflag, 1);
  vflag = 0;
}

TEST_F(Options, GetoptsRuns) {
  struct Step {
    int status;
    const char* var;
    const char* optarg;  // null: unset
    const char* optind;
    const char* out;
  };
  const struct {
    std::vector<std::string> words;
    std::vector<Step> steps;
  } runs[] = {
      {{"getopts", "ab:", "o", "-a", "-b", "x", "y"},
       {{0, "a", "", "2", ""}, {0, "b", "x", "4", ""}, {1, "?", "x", "4", ""}}},
      {{"getopts", ":a", "o", "-z"}, {{0, "?", "z", "1", ""}, {1, "?", "z", "1", ""}}},
      {{"getopts", "a", "o", "-z"}, {{0, "?", nullptr, "1", "Illegal option -z\n"}}},
      {{"getopts", "b:", "o", "-b"}, {{0, "?", nullptr, "1", "No arg for -b option\n"}}},
      {{"getopts", ":b:", "o", "-b"}, {{0, ":", "b", "1", ""}}},
      {{"getopts", "ab", "o", "-ab", "--", "-a"}, {{0, "a", "", "2", ""}, {0, "b", "", "2", ""}, {1, "?", "", "3", ""}}},
  };
  for (const auto& r : runs) {
    setvar("OPTIND", "1", 0);  // restarts the scan
    for (const auto& s : r.steps) {
      Outcome o = RunBuiltin(getoptscmd, r.words);
      EXPECT_EQ(o.kind, -1);
      EXPECT_EQ(o.status, s.status) << r.words[1];
      EXPECT_STREQ(lookupvar("o"), s.var) << r.words[1];
      if (s.optarg)
        EXPECT_STREQ(lookupvar("OPTARG"), s.optarg) << r.words[1];
      else
        EXPECT_EQ(lookupvar("OPTARG"), nullptr) << r.words[1];
      EXPECT_STREQ(lookupvar("OPTIND"), s.optind) << r.words[1];
      EXPECT_EQ(o.out, s.out);
    }
  }
  EXPECT_EQ(RunBuiltin(getoptscmd, {"getopts", "a"}).err, "usage: getopts optstring var [arg]\n");
}

TEST_F(Options, GetoptsIntoAReadOnlyVariableIsAnError) {
  setvar("OPTIND", "1", 0);
  RunBuiltin(exportcmd, {"readonly", "RO_OPT=1"});
  Outcome o = RunBuiltin(getoptscmd, {"getopts", "a", "RO_OPT", "-a"});
  EXPECT_EQ(o.kind, EXC_ERROR);
  EXPECT_EQ(o.err, "RO_OPT: is read only\n");
}

// Runs fn in a child and gives its status and standard output.
template <typename F>
std::pair<int, std::string> in_child(F fn) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    fn();
    _exit(99);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(Options, VersionBannerEndsTheShell) {
  for (const char* word : {"-v", "-xv", "+v"}) {
    auto r = in_child([&] {
      CallBuiltin(setcmd, {"set", word});
    });
    EXPECT_EQ(r.first, 0) << word;
    EXPECT_EQ(r.second, "Roleshell (Ostrel 5.7.0-209)\n") << word;
  }
}

TEST_F(Options, GivingUpPrivilegesTakesAllIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto r = in_child([] {
    // A set-user-id start: real ids of a user, effective ids of root.
    if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(10);
    pflag = 1;
    if (CallBuiltin(setcmd, {"set", "+p"}) != -1) _exit(11);
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    if (ru != 65534 || eu != 65534 || su != 65534) _exit(12);
    if (rg != 65534 || eg != 65534 || sg != 65534) _exit(13);
    if (pflag != 0) _exit(14);
    _exit(0);
  });
  EXPECT_EQ(r.first, 0);
}

}  // namespace
