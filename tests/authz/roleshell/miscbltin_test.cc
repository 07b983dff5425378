// echo, umask and ulimit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "miscbltin.h"
#include "options.h"
#include "output.h"

namespace {

using roleshell_test::FdCapture;

using roleshell_test::Outcome;
using roleshell_test::RunBuiltin;

TEST(Echo, Table) {
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"echo"}, "\n"},
      {{"echo", "a", "b"}, "a b\n"},
      {{"echo", "-n", "a"}, "a"},
      {{"echo", "-ne", "a"}, "-ne a\n"},
      {{"echo", "a", "-n"}, "a -n\n"},
      {{"echo", "a\\tb"}, "a\\tb\n"},
      {{"echo", "-e", "a\\tb\\n"}, "a\tb\n\n"},
      {{"echo", "-e", "x\\cy", "z"}, "x"},
      {{"echo", "-e", "\\0101\\0"}, std::string("A\0\n", 3)},
      {{"echo", "-e", "\\0400"}, std::string("\0\n", 2)},  // 0400 modulo 256
      {{"echo", "-e", "\\q\\"}, "\\q\\\n"},
      {{"echo", "-e", "\\\\"}, "\\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunBuiltin(echocmd, c.words).out, c.out) << c.words.back();
}

TEST(Umask, SetShowAndRefuse) {
  mode_t saved = umask(022);
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask"}).out, "0022\n");
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask", "-S"}).out, "u=rwx,g=rx,o=rx\n");
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask", "0077"}).status, 0);
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask"}).out, "0077\n");
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask", "-S"}).out, "u=rwx,g=,o=\n");
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask", "u=rwx"}).err, "Illegal number: u=rwx\n");
  EXPECT_EQ(RunBuiltin(umaskcmd, {"umask", "089"}).err, "Illegal number: 089\n");
  umask(saved);
}

TEST(Ulimit, ShowSetAndErrors) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Limits are process state: change them in a child.
    if (RunBuiltin(ulimitcmd, {"ulimit", "-n", "64"}).status != 0) _exit(1);
    if (RunBuiltin(ulimitcmd, {"ulimit", "-n"}).out != "64\n") _exit(2);
    if (RunBuiltin(ulimitcmd, {"ulimit", "-S", "-f", "10"}).status != 0) _exit(3);
    if (RunBuiltin(ulimitcmd, {"ulimit"}).out != "10\n") _exit(4);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    if (rl.rlim_cur != 5120) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_EQ(RunBuiltin(ulimitcmd, {"ulimit", "-f", "12x"}).err, "bad number\n");
  EXPECT_EQ(RunBuiltin(ulimitcmd, {"ulimit", "-f", "1", "2"}).err, "too many arguments\n");
  EXPECT_EQ(RunBuiltin(ulimitcmd, {"ulimit", "-m"}).err, "internal error (m)\n");
  EXPECT_EQ(RunBuiltin(ulimitcmd, {"ulimit", "-q"}).err, "Illegal option -q\n");
  Outcome a = RunBuiltin(ulimitcmd, {"ulimit", "-a"});
  EXPECT_EQ(a.kind, -1);
  int lines = 0;
  for (char c : a.out) lines += c == '\n';
  EXPECT_EQ(lines, 7);
  char first[80];
  snprintf(first, sizeof first, "%-18s %18s ", "cpu time", "(seconds, -t) ");
  EXPECT_EQ(a.out.substr(0, strlen(first)), first);
  EXPECT_NE(a.out.find("open files"), std::string::npos);
}

}  // namespace
