#include "mirx/host_clock.h"

namespace zolt {

time_t HostNow() { return time(nullptr); }

struct timeval HostTimeOfDay() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    tv.tv_sec = HostNow();
    tv.tv_usec = 0;
  }
  return tv;
}

}  // namespace zolt
