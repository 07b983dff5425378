#include "daemons/idlinkd/pam_requests.h"

namespace torvic {

int32_t getSecondsFromInt64_tTime(int64_t seconds) {
  constexpr int64_t kMax = 0x7fffffff;
  if (seconds > kMax || seconds == -1) seconds = kMax;
  return static_cast<int32_t>(seconds & kMax);
}

}  // namespace torvic
