#include "platform/libulmo/zone/host_scripts.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zolt/osport.h"

namespace torvic {
namespace {

constexpr int kGraceMs = 2000;
// The child's descriptor on which it reports its pid before the exec.
constexpr int kPidFd = 3;

// In the child, before the exec: a process group of its own, so that a
// time-out can end whatever the script started; then its pid to the parent.
void LeadOwnGroup() {
  pid_t me = getpid();
  setpgid(0, 0);
  ssize_t n = write(kPidFd, &me, sizeof me);
  (void)n;
  close(kPidFd);
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Ends the group led by `pid`: SIGTERM, a grace, SIGKILL to what is left,
// then reaps the leader. The leader stays a zombie until then, so its pid
// (the group's id) is not reused while the signals are sent.
void EndGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int waited = 0; waited < kGraceMs && !Ended(pid); waited += 20) {
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  kill(-pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  spawnfv_reap();  // forgets the child the spawn left for reaping
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ScriptResult RunTimedScript(const std::string& path, const std::vector<std::string>& args, int seconds,
                            bool quiet, const std::string& argv0) {
  ScriptResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.empty() ? path.c_str() : argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  int fds[4] = {in, quiet ? null : 1, quiet ? null : 2, pipeFds[1]};
  int status = -1;
  errno = EBADF;
  if (in >= 0 && (!quiet || null >= 0)) {
    status = spawnfv_time_with_callback(0, 4, fds, path.c_str(), argv.data(), seconds < 1 ? 1 : seconds, 0, 0,
                                        LeadOwnGroup);
  }
  const int spawnErrno = errno;
  close(pipeFds[1]);
  if (in >= 0) close(in);
  if (null >= 0) close(null);
  if (status == -1 && spawnErrno == ETIMEDOUT) {
    result.timedOut = true;
    pid_t pid = -1;
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, kGraceMs) == 1 && read(pipeFds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid) &&
        pid > 0)
      EndGroup(pid);
  } else {
    result.status = status;
  }
  close(pipeFds[0]);
  errno = spawnErrno;
  return result;
}

int RunConfigScript(const std::string& script, const std::vector<std::string>& args, bool wait, int timeLimit) {
  errno = 0;
  struct stat st;
  if (stat(script.c_str(), &st) != 0) return -1;
  if (wait) {
    ScriptResult r = RunTimedScript(script, args, timeLimit, true, LastComponent(script));
    if (r.timedOut) {
      errno = ETIMEDOUT;
      return -1;
    }
    return r.status;
  }
  const std::string argv0 = LastComponent(script);
  std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int r = -1;
  if (in >= 0 && out >= 0) {
    int fds[3] = {in, out, out};
    r = spawnfv_time(1, 3, fds, script.c_str(), argv.data(), -1, 0, 0);
  }
  const int e = errno;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  errno = e;
  return r;
}

int RunConfigScript(const std::string& script, const std::string& argument, bool wait) {
  return RunConfigScript(script, std::vector<std::string>{argument}, wait);
}

}  // namespace torvic
