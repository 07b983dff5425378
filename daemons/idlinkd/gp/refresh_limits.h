// Bounds of the policy-controlled refresh schedule. A policy can set the
// interval and the random offset (minutes) to any 32-bit value, and a DWORD
// of 0xFFFFFFFF reads back as -1; the scheduler takes a modulo by the
// offset + 1, so both are held to sane ranges before use.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_REFRESH_LIMITS_H
#define OSTREL_DAEMONS_IDLINKD_GP_REFRESH_LIMITS_H

#include <cstdint>
#include <string>

namespace torvic {
namespace GP {

// 45 days and one day, in minutes.
constexpr int64_t MAX_REFRESH_RATE = 64800;
constexpr int64_t MAX_REFRESH_OFFSET = 1440;

// The value held to [0, MAX_REFRESH_RATE] / [0, MAX_REFRESH_OFFSET]; a value
// outside is logged (WARN, "gp.monitored") with the set's name.
int64_t ClampRefreshRate(int64_t minutes, const std::string& setName);
int64_t ClampRefreshOffset(int64_t minutes, const std::string& setName);

}  // namespace GP
}  // namespace torvic

#endif
