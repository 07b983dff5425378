// The one wall clock of every time rule (schedules, lockouts, cache lives,
// ticket ends, expiry), replaceable so that tests step time instead of
// waiting for it, and the one way to set the host's clock, so that a test
// sees a clock step without the machine's clock ever moving.
//
// It keeps the framework's names (zolt::Now, reached through "zolt/clock.h")
// and is built into mirx, the lowest library, so that the message layer and
// the client support below the framework read the same clock.
#ifndef OSTREL_MIRX_CLOCK_H
#define OSTREL_MIRX_CLOCK_H

#include <time.h>

#include <functional>
#include <string>

#include "mirx/host_clock.h"

namespace zolt {

// The current Unix time: time(2), or the test clock installed by SetClock.
time_t Now();

// HostNow and HostTimeOfDay, the host's own time whatever test clock is
// installed, are in host_clock.h.

// Installs a test clock: `now` answers Now(); `set`, when given, takes the
// steps of SetHostTime instead of the host clock. Empty functions restore
// time(2) and clock_settime(2).
void SetClock(std::function<time_t()> now, std::function<int(time_t)> set = nullptr);

// Sets the host's clock to `t` (CLOCK_REALTIME), or hands `t` to the test
// clock's setter. Returns 0, or -1 with errno set (a test clock without a
// setter refuses with EPERM, so no test ever moves the machine's clock).
int SetHostTime(time_t t);

// The time as ctime(3) writes it (with its newline); "" on failure.
std::string CTimeText(time_t t);

}  // namespace zolt

#endif
