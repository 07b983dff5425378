#include "daemons/idlinkd/front/request_reader.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "mirx/full_io.h"

namespace torvic {

namespace {

// Largest single receive; also what a message may keep of unused capacity
// after clear().
constexpr size_t kChunk = 64 * 1024;

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` until the monotonic deadline: 1 ready (or hung up), 0
// time-out, -1 failure.
int WaitUntil(int fd, short events, long long deadlineMs) {
  for (;;) {
    long long left = deadlineMs - MonotonicMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;
      return -1;
    }
    if (n > 0) return 1;
  }
}

}  // namespace

RequestReader::Result RequestReader::readAvailable(int fd, const Framing& framing,
                                                   size_t budget) {
  unsigned char chunk[kChunk];
  for (;;) {
    // Never more than the framing asks for: the size of a header while it is
    // incomplete, the whole message once it is not.
    size_t want = framing(data_.data(), data_.size());
    if (want == 0) return REFUSED;
    if (want <= data_.size()) {
      complete_ = true;
      return COMPLETE;
    }
    if (budget == 0) return MORE;
    size_t n = std::min({want - data_.size(), budget, kChunk});
    ssize_t got = RecvSome(fd, chunk, n);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return MORE;
    if (got < 0) return FAILED;
    if (got == 0) return CLOSED;
    data_.insert(data_.end(), chunk, chunk + got);
    WipeBytes(chunk, static_cast<size_t>(got));
    budget -= static_cast<size_t>(got);
  }
}

RequestReader::Result RequestReader::readWithin(int fd, const Framing& framing, int seconds) {
  long long deadline = MonotonicMs() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    Result r = readAvailable(fd, framing, SIZE_MAX);
    if (r != MORE) return r;
    int w = WaitUntil(fd, POLLIN, deadline);
    if (w < 0) return FAILED;
    if (w == 0) return MORE;
  }
}

void RequestReader::clear() {
  if (data_.capacity() > kChunk) {
    decltype(data_)().swap(data_);
  } else {
    // The block is kept for the next message: its bytes go now.
    WipeBytes(data_.data(), data_.size());
    data_.clear();
  }
  complete_ = false;
  deadline_ = 0;
}

int SendWithin(int fd, const void* data, size_t length, int seconds) {
  return SendFullBy(fd, data, length, MonotonicMs() + static_cast<long long>(seconds) * 1000);
}

}  // namespace torvic
