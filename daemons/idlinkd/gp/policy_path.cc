#include "daemons/idlinkd/gp/policy_path.h"

#include "daemons/idlinkd/gp/gp_constants.h"

namespace torvic {
namespace GP {

const char* const gMapperMode[4] = {"boot", "login", "refresh", "force"};

bool PolicyPath::isDisabled(const std::string& mode) const {
  if ((linkFlags_ & GP_DISABLED) != 0) return true;
  if (mode == MACHINE) return (policyFlags_ & MACHINE_DISABLED) != 0;
  if (mode == USER) return (policyFlags_ & USER_DISABLED) != 0;
  return false;
}

}  // namespace GP
}  // namespace torvic
