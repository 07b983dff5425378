#include "mirx/io_wait.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <time.h>

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int IOWait(int descriptor, int seconds, short events) {
  // A negative time-out waits without limit, as poll(2) does.
  long long timeout = static_cast<long long>(seconds) * 1000;
  long long deadline = NowMs() + timeout;
  struct pollfd p;
  for (;;) {
    p.fd = descriptor;
    p.events = events;
    p.revents = 0;
    int wait_ms = -1;
    if (timeout >= 0) {
      long long left = deadline - NowMs();
      if (left < 0) left = 0;
      wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    int rc = poll(&p, 1, wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (rc == 0) {
      if (timeout >= 0 && NowMs() < deadline) continue;  // woke early on a long wait
      return 0;
    }
    break;
  }
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (p.revents & events) != events) {
    errno = 0;
    return -1;
  }
  return 1;
}

int SendWait(int descriptor, int seconds) { return IOWait(descriptor, seconds, POLLOUT); }

int RecvWait(int descriptor, int seconds) { return IOWait(descriptor, seconds, POLLIN); }
