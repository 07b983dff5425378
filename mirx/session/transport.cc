#include "mirx/session/transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "mirx/io_wait.h"
#include "mirx/session/session_status.h"

namespace {

// A non-blocking descriptor used with a time-out of 0 (and no deadline) is
// switched to blocking for one call, so that 0 waits without limit.
class BlockingForCall {
 public:
  BlockingForCall(int fd, bool unbounded) : fd_(fd) {
    if (!unbounded) return;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) {
      flags_ = fl;
    }
  }
  ~BlockingForCall() {
    if (flags_ >= 0) {
      int saved = errno;
      fcntl(fd_, F_SETFL, flags_);
      errno = saved;
    }
  }
  BlockingForCall(const BlockingForCall&) = delete;
  BlockingForCall& operator=(const BlockingForCall&) = delete;

 private:
  int fd_;
  int flags_ = -1;
};

// Blocks SIGPIPE for the calling thread around a write to a pipe and discards
// the signal when the write raised it.
class ThreadSigpipeBlock {
 public:
  explicit ThreadSigpipeBlock(bool on) : on_(on) {
    if (!on_) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~ThreadSigpipeBlock() {
    if (!on_) return;
    int saved = errno;
    if (!wasPending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  ThreadSigpipeBlock(const ThreadSigpipeBlock&) = delete;
  ThreadSigpipeBlock& operator=(const ThreadSigpipeBlock&) = delete;

 private:
  bool on_;
  bool wasPending_ = false;
  sigset_t old_;
};

// With a time-out, a socket call never blocks (MSG_DONTWAIT), so that the
// wait below bounds it even on a blocking descriptor.
ssize_t SendOnce(int fd, const char* p, size_t n, int isSocket, int ignoreSigpipe, int dontWait) {
  if (isSocket) return send(fd, p, n, MSG_NOSIGNAL | dontWait);
  ThreadSigpipeBlock block(ignoreSigpipe != 0);
  return write(fd, p, n);
}

ssize_t RecvOnce(int fd, char* p, size_t n, int isSocket, int dontWait) {
  if (isSocket) return recv(fd, p, n, dontWait);
  return read(fd, p, n);
}

// A blocking pipe or file is waited for before each call when a time-out is
// given.
bool BlockingNonSocket(int fd, int isSocket, bool bounded) {
  if (isSocket || !bounded) return false;
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_NONBLOCK) == 0;
}

// The common loop: `sending` selects the direction. A positive time-out
// bounds the whole transfer, so that a peer passing the bytes slowly cannot
// stretch it, and `deadlineMs` (0: none) bounds it too.
MsgStatus Move(int fd, char* p, size_t length, int timeout, long long deadlineMs, int isSocket,
               int ignoreSigpipe, bool sending, bool expectWait = false) {
  const bool bounded = timeout != 0 || deadlineMs != 0;
  BlockingForCall blocking(fd, !bounded);
  const int dontWait = bounded ? MSG_DONTWAIT : 0;
  const bool waitFirst = BlockingNonSocket(fd, isSocket, bounded);
  // Bytes that are known not to be there yet are waited for before the first
  // call, which would only fail with EAGAIN.
  bool waitOnce = expectWait && bounded && !waitFirst;
  const short events = sending ? POLLOUT : POLLIN;
  long long until = deadlineMs;
  if (timeout > 0) {
    const long long own = IOWaitNowMs() + static_cast<long long>(timeout) * 1000;
    if (until == 0 || own < until) until = own;
  }
  auto wait = [&] {
    return until != 0 ? IOWaitUntil(fd, until, events) : IOWait(fd, timeout, events);
  };
  size_t done = 0;
  bool afterHangup = false;
  while (done < length) {
    if (waitOnce) {
      // Any outcome but a time-out is left to the read: data, a close, an
      // error, or EAGAIN after an interrupted wait, handled below.
      waitOnce = false;
      if (wait() == 0) return SESS_TIMEOUT;
    } else if (waitFirst) {
      int w = wait();
      if (w == 0) return SESS_TIMEOUT;
      if (w < 0 && errno != 0) return SESS_SOCKET_ERROR;
    }
    ssize_t n = sending ? SendOnce(fd, p + done, length - done, isSocket, ignoreSigpipe, dontWait)
                        : RecvOnce(fd, p + done, length - done, isSocket, dontWait);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return SESS_CLOSED;
    if (errno == EINTR) continue;
    if (errno == EPIPE) return SESS_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SESS_SOCKET_ERROR;
    if (afterHangup) return SESS_SOCKET_ERROR;
    for (;;) {
      int w = wait();
      if (w > 0) break;
      if (w == 0) return SESS_TIMEOUT;
      if (errno == EINTR) continue;
      // A hang-up or error reported by the descriptor: the next call tells
      // whether bytes are still there, the peer closed, or the socket failed.
      if (errno == 0) {
        afterHangup = true;
        break;
      }
      return SESS_SOCKET_ERROR;
    }
  }
  errno = 0;
  return 0;
}

}  // namespace

MsgStatus send_wrap(int fd, const void* data, size_t length, int timeout, int isSocket,
                    int ignoreSigpipe) {
  return Move(fd, const_cast<char*>(static_cast<const char*>(data)), length, timeout, 0, isSocket,
              ignoreSigpipe, true);
}

MsgStatus recv_wrap(int fd, void* buffer, size_t length, int timeout, int isSocket,
                    int ignoreSigpipe, void* /*reserved*/) {
  return Move(fd, static_cast<char*>(buffer), length, timeout, 0, isSocket, ignoreSigpipe, false);
}

MsgStatus send_wrap_by(int fd, const void* data, size_t length, int timeout, long long deadlineMs,
                       int isSocket, int ignoreSigpipe) {
  return Move(fd, const_cast<char*>(static_cast<const char*>(data)), length, timeout, deadlineMs,
              isSocket, ignoreSigpipe, true);
}

MsgStatus recv_wrap_by(int fd, void* buffer, size_t length, int timeout, long long deadlineMs,
                       int isSocket, int ignoreSigpipe) {
  return Move(fd, static_cast<char*>(buffer), length, timeout, deadlineMs, isSocket,
              ignoreSigpipe, false);
}

MsgStatus recv_reply_by(int fd, void* buffer, size_t length, int timeout, long long deadlineMs,
                        int isSocket, int ignoreSigpipe) {
  return Move(fd, static_cast<char*>(buffer), length, timeout, deadlineMs, isSocket,
              ignoreSigpipe, false, true);
}

void shred(void* buffer, size_t length) {
  if (buffer == nullptr) return;
  explicit_bzero(buffer, length);
  free(buffer);
}
