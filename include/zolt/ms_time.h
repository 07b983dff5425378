// Unix time as a directory time stamp: 100-nanosecond intervals since
// 1601-01-01 UTC.
#ifndef OSTREL_ZOLT_MS_TIME_H
#define OSTREL_ZOLT_MS_TIME_H

#include <cstdint>

namespace zolt {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr long long MS_EPOCH_OFFSET = 11644473600LL;

// (seconds + 11644473600) * 10000000, in 64 bits.
int64_t unixToMsTime(long seconds);
// A directory time stamp as Unix time: 0 stays 0; at most 2147440447.
long msToUnixTime(int64_t stamp);

}  // namespace zolt

#endif
