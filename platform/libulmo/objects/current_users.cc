// The agent's view of who is logged in on the host.
#include "platform/libulmo/ad_agent.h"
#include "zolt/osutil.h"

namespace torvic {

std::set<std::string> ADAgent::getCurrentUsers() const {
  std::list<std::string> users = zolt::currentUsers(true);
  return std::set<std::string>(users.begin(), users.end());
}

}  // namespace torvic
