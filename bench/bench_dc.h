// The test domain controller for the benchmarks: the one the tests use when
// it runs (found through its run directory), else started with
// tests/dc/dc.py and stopped again when the object goes.
#ifndef OSTREL_BENCH_BENCH_DC_H
#define OSTREL_BENCH_BENCH_DC_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dc/test_dc.h"

namespace benchdc {

inline bool Reachable(const std::string& addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  bool ok = inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1 &&
            connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Runs "dc.py COMMAND --run-dir <the tests' run directory>"; its exit code.
inline int RunDcPy(const char* command) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::string dir = harness::TestDc::defaultRunDir();
    execl(OSTREL_DC_PY, OSTREL_DC_PY, command, "--run-dir", dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BenchDc {
 public:
  // Loads the running DC or starts one; ready() says whether it answers,
  // why() what went wrong.
  BenchDc() {
    if (!dc_.load(&why_) || !Reachable(dc_.var("DC_ADDR"), 389)) {
      started_ = RunDcPy("start") == 0;
      if (!started_) why_ = "tests/dc/dc.py start failed";
    }
    ready_ = dc_.load(&why_) && Reachable(dc_.var("DC_ADDR"), 389);
  }
  ~BenchDc() {
    if (started_) RunDcPy("stop");
  }
  BenchDc(const BenchDc&) = delete;
  BenchDc& operator=(const BenchDc&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const harness::TestDc& dc() const { return dc_; }

 private:
  harness::TestDc dc_;
  std::string why_;
  bool started_ = false;
  bool ready_ = false;
};

}  // namespace benchdc

#endif
