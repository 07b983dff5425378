#include "watchdogs/common/watched_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>


namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int fd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
#else
  (void)fd;
  (void)sig;
  errno = ENOSYS;
  return -1;
#endif
}

// A pidfd turns readable when its process has ended.
bool PidfdEnded(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

WatchedProcess::WatchedProcess(pid_t pid) : pid_(pid) {
  if (pid <= 0) return;
  bool zombie = false;
  known_ = ReadStartTime(pid, &startTime_, &zombie) && !zombie;
  pidfd_ = PidfdOpen(pid);
  if (pidfd_ >= 0) fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
}

WatchedProcess::~WatchedProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

void WatchedProcess::dropPidfdForTest() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

bool WatchedProcess::ReadStartTime(pid_t pid, unsigned long long* start, bool* zombie) {
  std::string text;
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (f == nullptr) return false;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  text.assign(buf, n);
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char* p = text.c_str() + close + 2;
  *zombie = (*p == 'Z' || *p == 'X');
  // Field 3 is the state; the start time is field 22, 19 fields further on.
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 10);
  if (end == p || errno != 0) return false;
  *start = v;
  return true;
}

bool WatchedProcess::alive() const {
  if (pid_ <= 0) {
    errno = ESRCH;
    return false;
  }
  if (pidfd_ >= 0) {
    if (PidfdEnded(pidfd_, 0)) {
      errno = ESRCH;
      return false;
    }
    return true;
  }
  unsigned long long start = 0;
  bool zombie = false;
  if (!known_ || !ReadStartTime(pid_, &start, &zombie) || zombie || start != startTime_) {
    errno = ESRCH;
    return false;
  }
  return true;
}

int WatchedProcess::signal(int sig) const {
  // A process that ended but was not yet reaped would still take the signal.
  if (!alive()) return -1;
  if (pidfd_ >= 0) return PidfdSendSignal(pidfd_, sig);
  // The start time was just compared; the pid cannot be handed on while this
  // process has not been reaped, and a reaped one fails the comparison.
  return kill(pid_, sig);
}

bool WatchedProcess::waitGone(long seconds) const {
  // On the monotonic clock, so that a step of the wall clock neither cuts
  // the wait short nor stretches it.
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const time_t deadline = t.tv_sec + (seconds > 0 ? seconds : 0);
  for (;;) {
    if (!alive()) return true;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (t.tv_sec >= deadline) return false;
    if (pidfd_ >= 0) {
      // At most a second at a time, so that the clock is read again.
      if (PidfdEnded(pidfd_, 1000)) return true;
    } else {
      sleep(1);
    }
  }
}
