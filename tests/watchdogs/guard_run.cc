#include "watchdogs/guard_run.h"
#include "harness/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace guard {

namespace {
pid_t Start(const std::vector<std::string>& argv, bool session) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (session) setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    signal(SIGHUP, SIG_DFL);
    execv(args[0], args.data());
    harness::ChildFailed("cannot run ", 127, args[0]);
  }
  return pid;
}
}  // namespace

pid_t Spawn(const std::vector<std::string>& argv) { return Start(argv, false); }

pid_t SpawnDaemon(const std::vector<std::string>& argv) { return Start(argv, true); }

void KillGroup(pid_t pid) {
  if (pid <= 0) return;
  // A leader the test reaped already may have handed its pid on.
  pid_t state = waitpid(pid, nullptr, WNOHANG);
  if (state < 0) return;
  kill(-pid, SIGKILL);
  if (state == 0) waitpid(pid, nullptr, 0);
}

Daemons::~Daemons() {
  for (pid_t pid : pids_) KillGroup(pid);
}

pid_t Daemons::start(const std::vector<std::string>& argv) {
  pid_t pid = SpawnDaemon(argv);
  pids_.push_back(pid);
  return pid;
}

bool WaitFor(const std::function<bool()>& ready, double seconds) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (ready()) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double spent = (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
    if (spent > seconds) return false;
    usleep(20000);
  }
}

int WaitExit(pid_t pid, double seconds) {
  int status = -1;
  bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  return done ? status : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& path, const std::string& text) {
  return ReadText(path).find(text) != std::string::npos;
}

std::string RecordingScript(const std::string& record) {
  return "#!/bin/sh\necho \"$*\" >> " + record + "\n";
}

std::string Recorded(const std::string& record) {
  WaitFor([&] { return !ReadText(record).empty(); }, 3);
  return ReadText(record);
}

bool Exited(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool KilledBy(int status, int sig) {
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

void ExpectRefusals(const std::string& program, const std::string& log,
                    const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(Exited(WaitExit(Spawn(argv), 5), 1)) << c.message;
    EXPECT_TRUE(Contains(log, c.message)) << c.message;
  }
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

pid_t LockHolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  pid_t holder = fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK ? l.l_pid : 0;
  close(fd);
  return holder;
}

}  // namespace guard
