#include "zolt/ms_time.h"

namespace zolt {

int64_t unixToMsTime(long seconds) {
  // Unsigned arithmetic: a time far outside the stamp range wraps, never overflows.
  unsigned long long v =
      (static_cast<unsigned long long>(seconds) + MS_EPOCH_OFFSET) * 10000000ULL;
  return static_cast<int64_t>(v);
}

}  // namespace zolt
