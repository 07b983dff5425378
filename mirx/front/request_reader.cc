#include "mirx/front/request_reader.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "mirx/front/front_limits.h"
#include "mirx/full_io.h"

namespace {

// Largest single receive; also what a message may keep of unused capacity
// after clear().
constexpr size_t kChunk = 64 * 1024;


// Waits for `events` until the monotonic deadline: 1 ready (or hung up), 0
// time-out, -1 failure.
int WaitUntil(int fd, short events, long long deadlineMs) {
  for (;;) {
    long long left = deadlineMs - MonotonicMillis();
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

RequestReader::RequestReader() { NewGrowBuffer(&data_, 0); }

RequestReader::~RequestReader() { GrowBufFree(&data_, 1); }

const unsigned char* RequestReader::data() const {
  return reinterpret_cast<const unsigned char*>(GrowBufPeek(&data_));
}

RequestReader::Result RequestReader::readAvailable(int fd, const Framing& framing, size_t budget) {
  unsigned char chunk[kChunk];
  for (;;) {
    // Never more than the framing asks for: the size of a header while it is
    // incomplete, the whole message once it is not.
    size_t have = size();
    size_t want = framing(data(), have);
    if (want == 0) return REFUSED;
    if (want <= have) {
      complete_ = true;
      return COMPLETE;
    }
    if (budget == 0) return MORE;
    size_t n = std::min({want - have, budget, kChunk});
    ssize_t got = RecvSome(fd, chunk, n);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return MORE;
    if (got < 0) return FAILED;
    if (got == 0) return CLOSED;
    bool kept = GrowBufPutmem(&data_, static_cast<size_t>(got), chunk) != nullptr;
    explicit_bzero(chunk, static_cast<size_t>(got));
    if (!kept) {
      errno = ENOMEM;
      return FAILED;
    }
    budget -= static_cast<size_t>(got);
  }
}

RequestReader::Result RequestReader::readWithin(int fd, const Framing& framing, int seconds) {
  long long deadline = MonotonicMillis() + static_cast<long long>(seconds) * 1000;
  for (;;) {
    Result r = readAvailable(fd, framing, SIZE_MAX);
    if (r != MORE) return r;
    int w = WaitUntil(fd, POLLIN, deadline);
    if (w < 0) return FAILED;
    if (w == 0) return MORE;
  }
}

void RequestReader::clear() {
  if (static_cast<size_t>(data_.cap - data_.data) > kChunk) {
    GrowBufFree(&data_, 1);
  } else if (data_.data != nullptr) {
    // The block is kept for the next message: its bytes go now.
    explicit_bzero(data_.data, size());
    data_.used = data_.data;
  }
  complete_ = false;
  deadline_ = 0;
}

int SendWithin(int fd, const void* data, size_t length, int seconds) {
  return SendFullBy(fd, data, length, MonotonicMillis() + static_cast<long long>(seconds) * 1000);
}
