// What the scheduled work asks of the daemon's shutdown, and the conversions
// between Unix time and the directory's time stamps (100-nanosecond
// intervals since 1601-01-01 UTC).
#ifndef OSTREL_DAEMONS_IDLINKD_SHUTDOWN_STATE_H
#define OSTREL_DAEMONS_IDLINKD_SHUTDOWN_STATE_H

#include "ulmo/int64.h"
#include "zolt/ms_time.h"

// 1 when the directory agent exists and is shutting down, else 0. The
// ordered shutdown makes it 1 by shutting the agent down first.
extern "C" int ShutdownInProgress();

using zolt::MS_EPOCH_OFFSET;
// The Unix time that stands for "never" in the daemon's schedules.
constexpr long NEVER_TIME = 2147440447L;

// (seconds + 11644473600) * 10000000, in 64 bits.
inline Int64 unixToMsTime(long seconds) { return Int64(static_cast<long long>(zolt::unixToMsTime(seconds))); }
// 0 stays 0; the result is clamped to at most NEVER_TIME.
long msToUnixTime(Int64 stamp);

#endif
