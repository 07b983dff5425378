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

#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "miscbltin.h"
#include "options.h"
#include "output.h"

namespace {

using roleshell_test::FdCapture;

struct Builtin {
  std::vector<std::string> words;
  std::vector<char*> argv;
  int (*fn)(int, char**);
  int status = -1;
  Builtin(int (*f)(int, char**), std::vector<std::string> w) : words(std::move(w)), fn(f) {
    for (auto& x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);
  }
};

void run_builtin(void* arg) {
  auto* b = static_cast<Builtin*>(arg);
  argptr = b->argv.data() + 1;
  optptr = nullptr;
  b->status = b->fn(static_cast<int>(b->words.size()), b->argv.data());
}

struct Outcome {
  int kind, status;
  std::string out, err;
};

Outcome run(int (*fn)(int, char**), std::vector<std::string> words) {
  Builtin b(fn, std::move(words));
  FdCapture out(1);
  FdCapture err(2);
  int kind = run_caught(run_builtin, &b);
  flushall();
  return {kind, b.status, out.take(), err.take()};
}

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
  for (const auto& c : cases) EXPECT_EQ(run(echocmd, c.words).out, c.out) << c.words.back();
}

TEST(Umask, SetShowAndRefuse) {
  mode_t saved = umask(022);
  EXPECT_EQ(run(umaskcmd, {"umask"}).out, "0022\n");
  EXPECT_EQ(run(umaskcmd, {"umask", "-S"}).out, "u=rwx,g=rx,o=rx\n");
  EXPECT_EQ(run(umaskcmd, {"umask", "0077"}).status, 0);
  EXPECT_EQ(run(umaskcmd, {"umask"}).out, "0077\n");
  EXPECT_EQ(run(umaskcmd, {"umask", "-S"}).out, "u=rwx,g=,o=\n");
  EXPECT_EQ(run(umaskcmd, {"umask", "u=rwx"}).err, "Illegal number: u=rwx\n");
  EXPECT_EQ(run(umaskcmd, {"umask", "089"}).err, "Illegal number: 089\n");
  umask(saved);
}

TEST(Ulimit, ShowSetAndErrors) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Limits are process state: change them in a child.
    if (run(ulimitcmd, {"ulimit", "-n", "64"}).status != 0) _exit(1);
    if (run(ulimitcmd, {"ulimit", "-n"}).out != "64\n") _exit(2);
    if (run(ulimitcmd, {"ulimit", "-S", "-f", "10"}).status != 0) _exit(3);
    if (run(ulimitcmd, {"ulimit"}).out != "10\n") _exit(4);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    if (rl.rlim_cur != 5120) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_EQ(run(ulimitcmd, {"ulimit", "-f", "12x"}).err, "bad number\n");
  EXPECT_EQ(run(ulimitcmd, {"ulimit", "-f", "1", "2"}).err, "too many arguments\n");
  EXPECT_EQ(run(ulimitcmd, {"ulimit", "-m"}).err, "internal error (m)\n");
  EXPECT_EQ(run(ulimitcmd, {"ulimit", "-q"}).err, "Illegal option -q\n");
  Outcome a = run(ulimitcmd, {"ulimit", "-a"});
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
