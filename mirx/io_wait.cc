#include "mirx/io_wait.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

long long IOWaitNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The wait of IOWait and IOWaitUntil; `limited` false waits without limit.
int WaitFor(int descriptor, bool limited, long long deadline, short events) {
  struct pollfd p;
  for (;;) {
    p.fd = descriptor;
    p.events = events;
    p.revents = 0;
    int wait_ms = -1;
    if (limited) {
      long long left = deadline - IOWaitNowMs();
      if (left < 0) left = 0;
      wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    int rc = poll(&p, 1, wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (rc == 0) {
      if (limited && IOWaitNowMs() < deadline) continue;  // woke early on a long wait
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

}  // namespace

int IOWait(int descriptor, int seconds, short events) {
  // A negative time-out waits without limit, as poll(2) does.
  return WaitFor(descriptor, seconds >= 0,
                 IOWaitNowMs() + static_cast<long long>(seconds) * 1000, events);
}

int IOWaitUntil(int descriptor, long long deadlineMs, short events) {
  return WaitFor(descriptor, true, deadlineMs, events);
}

int SendWait(int descriptor, int seconds) { return IOWait(descriptor, seconds, POLLOUT); }

int RecvWait(int descriptor, int seconds) { return IOWait(descriptor, seconds, POLLIN); }

int ConnectWaitForQueue(int fd, const sockaddr_un& addr, socklen_t len, int connectTimeout) {
  const long long deadline = IOWaitNowMs() + static_cast<long long>(connectTimeout) * 1000;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int rc = -1;
  int err = ETIMEDOUT;
  for (;;) {
    long long left = deadline - IOWaitNowMs();
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(left / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      rc = 0;
      break;
    }
    err = errno;
    if (err == EINTR || err == EAGAIN || err == EINPROGRESS) continue;
    break;
  }
  struct timeval zero = {0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &zero, sizeof zero);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  errno = rc == 0 ? 0 : err;
  return rc;
}
