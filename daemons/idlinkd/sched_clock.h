// The clock of the daemon's schedules, replaceable so that tests step time
// instead of waiting for it.
#ifndef OSTREL_DAEMONS_IDLINKD_SCHED_CLOCK_H
#define OSTREL_DAEMONS_IDLINKD_SCHED_CLOCK_H

#include <time.h>

#include <functional>
#include <string>

namespace torvic {

// The current Unix time: time(2), or the clock set by SetSchedClock.
time_t SchedNow();
// Replaces the clock; an empty function restores time(2).
void SetSchedClock(std::function<time_t()> clock);
// The time as ctime(3) writes it (with its newline); "" on failure.
std::string CTimeText(time_t t);

}  // namespace torvic

#endif
