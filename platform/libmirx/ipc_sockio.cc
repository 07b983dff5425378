#include "platform/libmirx/ipc_sockio.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "mirx/full_io.h"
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

// The time-out in milliseconds, for the waits of full_io.
int TimeoutMillis() {
  long ms = static_cast<long>(Timeout()) * 1000L;
  return ms > 0x7fffffffL ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

int writeMsg(int fd, const void* buffer, size_t length, bool) {
  ZOLT_LOGN(SOCKIO_LOG, zolt::Logger::TRACE, "sending message. Flag %x", 0);
  if (SendFullWithin(fd, buffer, length, TimeoutMillis()) != 0) {
    int err = errno;
    if (err == ETIMEDOUT)
      throw TimeoutException(0, "write timed out", __FILE__, __LINE__, "TimeoutException");
    throw ConnectionBrokenException(-1, ErrText("writeMsg failed", err).c_str(), __FILE__,
                                    __LINE__, "ConnectionBrokenException");
  }
  return static_cast<int>(length);
}

int readMsg(int fd, void* buffer, size_t capacity, int*) {
  ZOLT_LOGN(SOCKIO_LOG, zolt::Logger::TRACE, "recv message: flag %x", 0);
  ssize_t n = ReadSomeWithin(fd, buffer, capacity, TimeoutMillis());
  if (n > 0) return static_cast<int>(n);
  if (n == 0)
    throw ConnectionBrokenException(0, "readMsg: idlinkd closed connection", __FILE__, __LINE__,
                                    "ConnectionBrokenException");
  int err = errno;
  if (err == ETIMEDOUT) throw TimeoutException(0, "RecvWait out", __FILE__, __LINE__, "TimeoutException");
  throw ConnectionBrokenException(-1, ErrText("readMsg error", err).c_str(), __FILE__, __LINE__,
                                  "ConnectionBrokenException");
}

}  // namespace torvic
