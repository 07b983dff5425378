// The PAM requests of the current protocol.
#ifndef OSTREL_IDLINKD_PAM_REQUESTS_H
#define OSTREL_IDLINKD_PAM_REQUESTS_H

#include <cstdint>

namespace torvic {

// Seconds as the password-expiry replies carry them: 0 to 2147483647 stay;
// larger counts, and -1 (a failure), give 2147483647; the result is the
// low 31 bits.
int32_t getSecondsFromInt64_tTime(int64_t seconds);

}  // namespace torvic

#endif
