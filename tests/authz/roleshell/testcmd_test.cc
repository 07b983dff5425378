// The test builtin against its edge cases and against /bin/dash's test, and
// the shell's own setenv and unsetenv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "harness/tempdir.h"
#include "shenv.h"
#include "testcmd.h"

extern char** environ;

namespace {

using roleshell_test::FdCapture;

struct Call {
  std::vector<std::string> words;
  std::vector<char*> argv;
  int status = -1;
  explicit Call(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);
  }
};

void run_test(void* arg) {
  auto* c = static_cast<Call*>(arg);
  c->status = testcmd(static_cast<int>(c->words.size()), c->argv.data());
}

struct Outcome {
  int status;  // 2 for a shell error
  std::string err;
};

Outcome test(std::vector<std::string> words) {
  Call c(std::move(words));
  FdCapture err(2);
  int kind = run_caught(run_test, &c);
  return {kind == -1 ? c.status : 2, err.take()};
}

class TestBuiltin : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.write("f", "x");
    empty_ = dir_.write("e", "");
    noexec_ = dir_.write("n", "x", 0644);
    symlink(file_.c_str(), dir_.sub("l").c_str());
  }
  harness::TempDir dir_;
  std::string file_, empty_, noexec_;
};

TEST_F(TestBuiltin, EdgeCases) {
  const struct {
    std::vector<std::string> words;
    int status;
    const char* err;
  } cases[] = {
      {{"test"}, 1, ""},
      {{"[", "]"}, 1, ""},
      {{"[", "a"}, 2, "missing ]\n"},
      {{"/bin/[", "a", "]"}, 0, ""},
      {{"test", "a"}, 0, ""},
      {{"test", ""}, 1, ""},
      {{"test", "-n"}, 0, ""},
      {{"test", "!"}, 0, ""},
      {{"test", "-z", ""}, 0, ""},
      {{"test", "a", "=", "a"}, 0, ""},
      {{"test", "a", "<", "b"}, 0, ""},
      {{"test", "b", "<", "a"}, 1, ""},
      {{"test", "010", "-eq", "10"}, 0, ""},
      {{"test", " 5 ", "-eq", "5"}, 0, ""},
      {{"test", "5x", "-eq", "5"}, 2, "5x: bad number\n"},
      {{"test", "99999999999999999999", "-eq", "1"}, 2, "99999999999999999999: out of range\n"},
      {{"test", "", "-eq", "1"}, 2, ": bad number\n"},
      {{"test", "!", "-f", "/nonexistent"}, 0, ""},
      {{"test", "(", "a", ")"}, 0, ""},
      {{"test", "(", ")"}, 1, ""},
      {{"test", "(", "a"}, 2, "closing paren expected\n"},
      {{"test", "a", "b"}, 2, "a: unexpected operator\n"},
      {{"test", "-f", "/nonexistent", "-a", "-t", "xyz"}, 2, "xyz: bad number\n"},
      {{"test", "a", "="}, 2, "=: argument expected\n"},
      {{"test", "a", "=", "b", "-o", "c"}, 0, ""},
      {{"test", "a", "=", "b", "-a", "c"}, 1, ""},
      {{"test", "!", "!", "a"}, 0, ""},
      {{"test", "-t", "99"}, 1, ""},
      {{"test", "1", "-lt", "2", "-a", "3", "-ge", "3"}, 0, ""},
  };
  for (const auto& c : cases) {
    Outcome o = test(c.words);
    std::string label;
    for (const auto& w : c.words) label += "'" + w + "' ";
    EXPECT_EQ(o.status, c.status) << label;
    EXPECT_EQ(o.err, c.err) << label;
  }
}

TEST_F(TestBuiltin, Files) {
  const struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"test", "-f", file_}, 0},       {{"test", "-d", dir_.path()}, 0},
      {{"test", "-d", file_}, 1},       {{"test", "-s", file_}, 0},
      {{"test", "-s", empty_}, 1},      {{"test", "-h", dir_.sub("l")}, 0},
      {{"test", "-L", file_}, 1},       {{"test", "-e", dir_.sub("none")}, 1},
      {{"test", "-r", file_}, 0},       {{"test", "-c", "/dev/null"}, 0},
      {{"test", "-O", file_}, 0},       {{"test", file_, "-ef", dir_.sub("l")}, 0},
      {{"test", file_, "-ef", empty_}, 1},
      // Same second: neither is newer.
      {{"test", file_, "-nt", file_}, 1}, {{"test", file_, "-ot", file_}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.words).status, c.status) << c.words[1] << " " << c.words[2];
  if (geteuid() == 0) {
    // access(2) allows root everything; without an execute bit it is false.
    EXPECT_EQ(test({"test", "-x", noexec_}).status, 1);
    EXPECT_EQ(test({"test", "-x", dir_.path()}).status, 0);
  }
}

// The status dash's test gives for the same words.
int dash_status(const std::vector<std::string>& words) {
  std::string cmd = "/bin/dash -c 'test \"$@\"' sh";
  for (const auto& w : words) cmd += " " + harness::ShellQuote(w);
  cmd += " 2>/dev/null";
  int rc = system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST_F(TestBuiltin, AgreesWithDashOnWellFormedExpressions) {
  const std::vector<std::vector<std::string>> cases = {
      {"a"}, {""}, {"-n", "x"}, {"-z", "x"}, {"x", "!=", "y"}, {"3", "-gt", "2"}, {"-2", "-le", "-3"},
      {"!", "a", "=", "a"}, {"(", "1", "-eq", "1", ")", "-a", "x"}, {"a", "-o", "", "-a", ""},
      {"-f", file_, "-o", "-d", file_}, {"=", "=", "="}, {"!", "-e", "/x"}, {"-e", "/"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"test"};
    words.insert(words.end(), c.begin(), c.end());
    std::string label;
    for (const auto& w : c) label += "'" + w + "' ";
    EXPECT_EQ(test(words).status, dash_status(c)) << label;
  }
}

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = environ;
    static char a[] = "SHENV_A=long old value";
    static char b[] = "SHENV_B=1";
    static char b2[] = "SHENV_B=2";
    static char c[] = "OTHER=x";
    entries_ = {a, b, c, b2, nullptr};
    environ = entries_.data();
  }
  void TearDown() override { environ = saved_; }
  char** saved_;
  std::vector<char*> entries_;
};

TEST_F(Env, SetInPlaceAddAndKeep) {
  char* before = environ[0];
  EXPECT_EQ(sh_setenv("SHENV_A", "short", 1), 0);
  EXPECT_EQ(environ[0], before);  // rewritten in place
  EXPECT_STREQ(environ[0], "SHENV_A=short");
  EXPECT_EQ(sh_setenv("SHENV_A", "x", 0), 0);
  EXPECT_STREQ(getenv("SHENV_A"), "short");
  EXPECT_EQ(sh_setenv("SHENV_A", "a much longer value than before", 1), 0);
  EXPECT_STREQ(getenv("SHENV_A"), "a much longer value than before");
  EXPECT_EQ(sh_setenv("SHENV_NEW", "=v", 1), 0);
  EXPECT_STREQ(getenv("SHENV_NEW"), "v");
  EXPECT_EQ(sh_setenv("SHENV_NEW2", "w", 1), 0);
  EXPECT_STREQ(getenv("SHENV_NEW"), "v");
  EXPECT_STREQ(getenv("SHENV_NEW2"), "w");
  int off = -1;
  EXPECT_STREQ(env_find("OTHER", &off), "x");
  EXPECT_EQ(off, 2);
}

TEST_F(Env, UnsetRemovesEveryEntryOfTheName) {
  EXPECT_EQ(sh_unsetenv("SHENV_B"), 0);
  int off;
  EXPECT_EQ(env_find("SHENV_B", &off), nullptr);
  EXPECT_STREQ(getenv("OTHER"), "x");
  errno = 0;
  EXPECT_EQ(sh_unsetenv("A=B"), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
