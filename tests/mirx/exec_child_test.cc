// A helper started by ExecChild: a program that runs, and execs that fail,
// each with the errno the parent gets back and the child's status.
#include "mirx/exec_child.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/tempdir.h"

namespace {

int StatusOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExecChild, RunsTheProgramOrReportsWhyNot) {
  harness::TempDir dir;
  const std::string plain = dir.sub("plain");
  std::ofstream(plain) << "not a program\n";
  chmod(plain.c_str(), 0644);
  const std::string script = dir.sub("exits3");
  std::ofstream(script) << "#!/bin/sh\nexit 3\n";
  chmod(script.c_str(), 0755);
  struct Case {
    std::string path;
    int execErrno;
    int status;
  } cases[] = {
      {script, 0, 3},
      {dir.sub("missing"), ENOENT, 1},
      {plain, EACCES, 1},
      {dir.path(), EACCES, 1},
  };
  for (const Case& c : cases) {
    char* argv[] = {const_cast<char*>(c.path.c_str()), nullptr};
    int err = -1;
    pid_t pid = ExecChild(c.path.c_str(), argv, &err);
    ASSERT_GT(pid, 0) << c.path;
    EXPECT_EQ(c.execErrno, err) << c.path;
    EXPECT_EQ(c.status, StatusOf(pid)) << c.path;
  }
}

}  // namespace
