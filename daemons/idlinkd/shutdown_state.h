// What the scheduled work asks of the daemon's shutdown: whether it is in
// progress, and the conversions between Unix time and the directory's time
// stamps (100-nanosecond intervals since 1601-01-01 UTC), which live with
// the daemon's main module.
#ifndef OSTREL_DAEMONS_IDLINKD_SHUTDOWN_STATE_H
#define OSTREL_DAEMONS_IDLINKD_SHUTDOWN_STATE_H

#include "daemons/idlinkd/daemon_main.h"

// The Unix time that stands for "never" in the daemon's schedules.
constexpr long NEVER_TIME = 2147440447L;

using idlinkd::msToUnixTime;
using idlinkd::unixToMsTime;

#endif
