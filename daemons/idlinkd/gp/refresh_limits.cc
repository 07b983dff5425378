#include "daemons/idlinkd/gp/refresh_limits.h"

#include "platform/libmirx/logger.h"

namespace torvic {
namespace GP {

namespace {

int64_t Clamp(int64_t minutes, int64_t max, const char* what, const std::string& setName) {
  const int64_t held = minutes < 0 ? 0 : (minutes > max ? max : minutes);
  if (held != minutes)
    TORVIC_LOG(getLogger("gp.monitored"), Logger::WARN,
               "GP %s %lld minutes for %s is outside [0, %lld]; using %lld", what,
               static_cast<long long>(minutes), setName.c_str(), static_cast<long long>(max),
               static_cast<long long>(held));
  return held;
}

}  // namespace

int64_t ClampRefreshRate(int64_t minutes, const std::string& setName) {
  return Clamp(minutes, MAX_REFRESH_RATE, "refresh rate", setName);
}

int64_t ClampRefreshOffset(int64_t minutes, const std::string& setName) {
  return Clamp(minutes, MAX_REFRESH_OFFSET, "refresh offset", setName);
}

}  // namespace GP
}  // namespace torvic
