#include "platform/libmirx/ipc_sockio.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "mirx/io_wait.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log.h"

namespace torvic {

namespace {

const char* const SOCKIO_LOG = "mirx.sockio";
constexpr long DEFAULT_TIMEOUT = 300;

int Timeout() {
  long t = Props().getTime(PN::MIRX_TIMEOUT, 's', DEFAULT_TIMEOUT);
  if (t < 0) t = DEFAULT_TIMEOUT;
  return t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t);
}

// "<prefix>: <system text>", cut at 512 bytes.
std::string ErrText(const char* prefix, int err) {
  char buf[512];
  snprintf(buf, sizeof buf, "%s: %s", prefix, strerror(err));
  return buf;
}

// Waits for input or hang-up (a closed peer is then read as end of file):
// 1 ready, 0 time-out, -1 poll failure.
int WaitReadable(int fd, int seconds) {
  struct pollfd pfd;
  pfd.fd = fd;
  pfd.events = POLLIN;
  pfd.revents = 0;
  long ms = static_cast<long>(seconds) * 1000L;
  int n = poll(&pfd, 1, ms > 0x7fffffffL ? 0x7fffffff : static_cast<int>(ms));
  if (n <= 0) return n;
  if (pfd.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return 1;
}

}  // namespace

int writeMsg(int fd, const void* buffer, size_t length, bool) {
  const char* p = static_cast<const char*>(buffer);
  size_t sent = 0;
  while (sent < length) {
    ZOLT_LOGN(SOCKIO_LOG, zolt::Logger::TRACE, "sending message. Flag %x", 0);
    struct iovec iov;
    iov.iov_base = const_cast<char*>(p + sent);
    iov.iov_len = length - sent;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      int w = SendWait(fd, Timeout());
      if (w < 0)
        throw ConnectionBrokenException(w, ErrText("write select error", errno).c_str(),
                                        __FILE__, __LINE__, "ConnectionBrokenException");
      if (w == 0)
        throw TimeoutException(0, "write timed out", __FILE__, __LINE__, "TimeoutException");
      continue;
    }
    if (n == 0) err = EPIPE;
    throw ConnectionBrokenException(static_cast<int>(n), ErrText("writeMsg failed", err).c_str(),
                                    __FILE__, __LINE__, "ConnectionBrokenException");
  }
  return static_cast<int>(length);
}

int readMsg(int fd, void* buffer, size_t capacity, int*) {
  for (;;) {
    int w;
    do {
      errno = 0;
      w = WaitReadable(fd, Timeout());
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
      int err = errno;
      throw ConnectionBrokenException(err, ErrText("read select error", err).c_str(), __FILE__,
                                      __LINE__, "ConnectionBrokenException");
    }
    if (w == 0) throw TimeoutException(0, "RecvWait out", __FILE__, __LINE__, "TimeoutException");
    ZOLT_LOGN(SOCKIO_LOG, zolt::Logger::TRACE, "recv message: flag %x", 0);
    struct iovec iov;
    iov.iov_base = buffer;
    iov.iov_len = capacity;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
      n = recvmsg(fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<int>(n);
    if (n == 0)
      throw ConnectionBrokenException(0, "readMsg: idlinkd closed connection", __FILE__, __LINE__,
                                      "ConnectionBrokenException");
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) continue;
    throw ConnectionBrokenException(static_cast<int>(n), ErrText("readMsg error", err).c_str(),
                                    __FILE__, __LINE__, "ConnectionBrokenException");
  }
}

}  // namespace torvic
