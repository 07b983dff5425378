#include "daemons/idlinkd/legacy/legacy_request.h"

#include <string>

#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

template <typename T>
T InRange(int value, int last, const char* type) {
  if (value < 0 || value > last) {
    TORVIC_THROW(torvic::BadDataException, 2, "%s value out of range: %d", type, value);
  }
  return static_cast<T>(value);
}

}  // namespace

bool LegacyRequest::isSelfClient(const ADObject& user) const {
  return isAuthenticated() && !user.isNull() &&
         user.getString(TORVIC_UID, "") == std::to_string(peer.uid);
}

ADAgent& LegacyRequest::agent() const {
  return connAgent != nullptr ? *connAgent : *ADAgent::GetADAgent(false, false);
}

LoggerPtr LegacyLog() { return getLogger(idlinkd::LOG_CLIENT1); }

GroupNameType IntToGroupNameType(int value) {
  return InRange<GroupNameType>(value, 2, "GroupNameType");
}
DSObjectType IntToDSObjectType(int value) {
  return InRange<DSObjectType>(value, 27, "DSObjectType");
}
UserSystemType IntToUserSystemType(int value) {
  return InRange<UserSystemType>(value, 2, "UserSystemType");
}
ParameterType IntToParameterType(int value) {
  return InRange<ParameterType>(value, 3, "ParameterType");
}
PolicyType IntToPolicyType(int value) { return InRange<PolicyType>(value, 1, "PolicyType"); }

}  // namespace torvic
