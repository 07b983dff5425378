#include "platform/libmirx/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "ulmo/daemon_paths.h"

extern char** environ;

int ConfigSignalHandler(int signal, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  return sigaction(signal, &sa, nullptr);
}

namespace torvic {

int CmdExec(const std::string& program, const std::string& args, bool quiet, int timeLimit,
            const std::vector<std::string>& env, bool inheritEnv) {
  if (program.empty() || program[0] != '/' || access(program.c_str(), X_OK) != 0) return -1;
  std::vector<std::string> words{program};
  std::istringstream in(args);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envCopy;
  if (inheritEnv)
    for (char** e = environ; e && *e; ++e) envCopy.emplace_back(*e);
  envCopy.insert(envCopy.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  // The child reports a failed exec through a close-on-exec pipe.
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    if (quiet) {
      int null = open(torvic::NULL_DEVICE, O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
      }
    }
    execve(program.c_str(), argv.data(), envp.data());
    int err = errno;
    ssize_t ignored = write(pipefd[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(pipefd[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(pipefd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  int status = 0;
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
  }
  // Measured on the monotonic clock: a change of the wall clock neither
  // shortens nor stretches the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
  for (;;) {
    pid_t r = waitpid(pid, &status, timeLimit > 0 ? WNOHANG : 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = ETIMEDOUT;
        return -1;
      }
      poll(nullptr, 0, 20);
    }
  }
}

void ulimitSetCore(bool allowed) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_CORE, &rl) != 0) return;
  rl.rlim_cur = allowed ? rl.rlim_max : 0;
  setrlimit(RLIMIT_CORE, &rl);
}

void ulimitSetData() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_DATA, &rl) != 0) return;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_DATA, &rl);
}

}  // namespace torvic
