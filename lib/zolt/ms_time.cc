#include "zolt/ms_time.h"

namespace zolt {

int64_t unixToMsTime(long seconds) {
  // Unsigned arithmetic: a time far outside the stamp range wraps, never overflows.
  unsigned long long v =
      (static_cast<unsigned long long>(seconds) + MS_EPOCH_OFFSET) * 10000000ULL;
  return static_cast<int64_t>(v);
}

long msToUnixTime(int64_t stamp) {
  if (stamp == 0) return 0;
  const long long secs = stamp / 10000000LL - MS_EPOCH_OFFSET;
  return secs > 2147440447LL ? 2147440447L : static_cast<long>(secs);
}

}  // namespace zolt
