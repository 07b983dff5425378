// The rules library's clock: the current time in seconds since the epoch,
// replaceable in tests (time boxes, the restricted record, the 300-second
// rules refresh).
#ifndef OSTREL_AUTHZ_BRULO_RULES_BRULO_CLOCK_H
#define OSTREL_AUTHZ_BRULO_RULES_BRULO_CLOCK_H

#include <ctime>
#include <functional>

namespace brulo {

time_t BruloNow();
// While set, BruloNow() answers with `clock`; null restores time(2).
void SetBruloClock(std::function<time_t()> clock);

}  // namespace brulo

#endif
