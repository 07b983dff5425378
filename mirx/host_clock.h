// The host's own clock, without the replaceable test clock of clock.h: the
// part that the name-service module carries (no C++ runtime). Only for what
// the kernel measures or stamps (the deadline of a timed wait, an age against
// a file's time stamps) and for stamps read beside the host's own (log lines)
// or seeds, never for a time rule: those read zolt::Now (clock.h).
#ifndef OSTREL_MIRX_HOST_CLOCK_H
#define OSTREL_MIRX_HOST_CLOCK_H

#include <sys/time.h>
#include <time.h>

namespace zolt {

// The host's own time (time(2)) whatever test clock is installed.
time_t HostNow();

// HostNow with microseconds, for the time stamps of messages.
struct timeval HostTimeOfDay();

}  // namespace zolt

#endif
