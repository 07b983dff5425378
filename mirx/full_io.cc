#include "mirx/full_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// Waits up to `timeoutMs` for `events`; restarted after a signal (with the
// whole time again). 0 when ready (or the descriptor reports an error or a
// hang-up, which the next call then tells), or -1 with errno set.
int AwaitPart(int fd, short events, int timeoutMs) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeoutMs);
    if (n > 0) return 0;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

// The read loop: `step(at, left)` reads once into `at`. `timeoutMs` < -1
// means no wait before a part.
template <typename Step>
ssize_t ReadLoop(int fd, void* buf, size_t len, int timeoutMs, Step step) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < len) {
    if (timeoutMs >= -1 && AwaitPart(fd, POLLIN, timeoutMs) != 0) return -1;
    ssize_t n = step(p + done, len - done, done);
    if (n < 0) {
      if (errno == EINTR || (timeoutMs >= -1 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The write loop, as ReadLoop.
template <typename Step>
int WriteLoop(int fd, const void* buf, size_t len, int timeoutMs, Step step) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    if (timeoutMs >= -1 && AwaitPart(fd, POLLOUT, timeoutMs) != 0) return -1;
    ssize_t n = step(p + done, len - done, done);
    if (n < 0) {
      if (errno == EINTR || (timeoutMs >= -1 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        continue;
      return -1;
    }
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

constexpr int kNoWait = -2;

}  // namespace

ssize_t ReadFull(int fd, void* buf, size_t len) {
  return ReadLoop(fd, buf, len, kNoWait,
                  [fd](char* at, size_t left, size_t) { return read(fd, at, left); });
}

int WriteFull(int fd, const void* buf, size_t len) {
  return WriteLoop(fd, buf, len, kNoWait,
                   [fd](const char* at, size_t left, size_t) { return write(fd, at, left); });
}

ssize_t ReadFullAt(int fd, void* buf, size_t len, off_t offset) {
  return ReadLoop(fd, buf, len, kNoWait, [fd, offset](char* at, size_t left, size_t done) {
    return pread(fd, at, left, offset + static_cast<off_t>(done));
  });
}

int WriteFullAt(int fd, const void* buf, size_t len, off_t offset) {
  return WriteLoop(fd, buf, len, kNoWait, [fd, offset](const char* at, size_t left, size_t done) {
    return pwrite(fd, at, left, offset + static_cast<off_t>(done));
  });
}

int SendFull(int fd, const void* buf, size_t len) {
  return WriteLoop(fd, buf, len, kNoWait, [fd](const char* at, size_t left, size_t) {
    return send(fd, at, left, MSG_NOSIGNAL);
  });
}

ssize_t ReadFullWithin(int fd, void* buf, size_t len, int timeoutMs) {
  if (timeoutMs < -1) timeoutMs = -1;
  return ReadLoop(fd, buf, len, timeoutMs,
                  [fd](char* at, size_t left, size_t) { return read(fd, at, left); });
}

int SendFullWithin(int fd, const void* buf, size_t len, int timeoutMs) {
  if (timeoutMs < -1) timeoutMs = -1;
  return WriteLoop(fd, buf, len, timeoutMs, [fd](const char* at, size_t left, size_t) {
    return send(fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

ssize_t ReadSome(int fd, void* buf, size_t len) {
  for (;;) {
    ssize_t n = read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ReadSomeWithin(int fd, void* buf, size_t len, int timeoutMs) {
  if (timeoutMs < -1) timeoutMs = -1;
  for (;;) {
    if (AwaitPart(fd, POLLIN, timeoutMs) != 0) return -1;
    ssize_t n = read(fd, buf, len);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return n;
  }
}

ssize_t RecvSome(int fd, void* buf, size_t len) {
  for (;;) {
    ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int SendFullBy(int fd, const void* buf, size_t len, long long deadlineMs) {
  const char* p = static_cast<const char*>(buf);
  size_t sent = 0;
  while (sent < len) {
    ssize_t n = send(fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long left = deadlineMs - (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
      if (left <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      if (AwaitPart(fd, POLLOUT, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left)) != 0) return -1;
      continue;
    }
    if (n == 0) errno = EPIPE;
    return -1;
  }
  return 0;
}
