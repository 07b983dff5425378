// A stand-in for the host's clock: zolt::Now() runs `offset` seconds from the
// machine's time, and zolt::SetHostTime moves that offset (or is refused),
// so a test sees every clock step without the machine's clock moving.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_DC_HOST_CLOCK_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_DC_HOST_CLOCK_H

#include <errno.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "zolt/clock.h"

class HostClock {
 public:
  explicit HostClock(long offset) : offset_(offset) {
    zolt::SetClock([this] { return time(nullptr) + offset_.load(); },
                   [this](time_t t) {
                     if (refuse_.load()) {
                       errno = EPERM;
                       return -1;
                     }
                     steps_.push_back(t);
                     offset_ = static_cast<long>(t - time(nullptr));
                     return 0;
                   });
  }
  ~HostClock() { zolt::SetClock(nullptr); }
  HostClock(const HostClock&) = delete;
  HostClock& operator=(const HostClock&) = delete;

  void setOffset(long offset) { offset_ = offset; }
  long offset() const { return offset_.load(); }
  void refuse(bool on) { refuse_ = on; }
  // The times handed to SetHostTime, in order (one thread sets the clock).
  const std::vector<time_t>& steps() const { return steps_; }

 private:
  std::atomic<long> offset_;
  std::atomic<bool> refuse_{false};
  std::vector<time_t> steps_;
};

#endif
