#include "daemons/idlinkd/group_policy.h"

#include <memory>
#include <mutex>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/object_helpers.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

const char* const kLogger = "daemon.main";
std::mutex gGppMutex;
std::unique_ptr<GroupPolicyProcessor> gGpp;

void NothingApplied(const char* what, GP::MapperMode mode) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Group policy %s (%s): policy processing is not available, nothing applied", what,
             GP::MapperModeText(mode));
}

}  // namespace

const char* GP::MapperModeText(MapperMode mode) {
  return mode >= BOOT && mode <= FORCE ? gMapperMode[mode] : "unknown";
}

void GroupPolicyProcessor::CreateGPP() {
  std::unique_ptr<GroupPolicyProcessor> p(new GroupPolicyProcessor());
  std::lock_guard<std::mutex> lock(gGppMutex);
  gGpp = std::move(p);
}

GroupPolicyProcessor* GroupPolicyProcessor::GetGPP() {
  std::lock_guard<std::mutex> lock(gGppMutex);
  if (!gGpp) throw GPException(3, "GP is not ready.", __FILE__, __LINE__, "GPException");
  return gGpp.get();
}

void GroupPolicyProcessor::DeleteGPP() {
  std::lock_guard<std::mutex> lock(gGppMutex);
  gGpp.reset();
}

void GroupPolicyProcessor::initPolicy(GP::MapperMode mode) {
  NothingApplied("initialisation", mode);
  machineReady_ = true;
}

void GroupPolicyProcessor::updateMonitoredPolicies(GP::MapperMode mode, bool force) {
  if (!force && Props().getBool(PN::GP_REFRESH_DISABLED, false)) return;
  NothingApplied("refresh", mode);
}

void GroupPolicyProcessor::addUserPolicyByUnixName(const std::string& unixName,
                                                   GP::MapperMode mode) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Group policy of user %s (%s): policy processing is not available, nothing applied",
             unixName.c_str(), GP::MapperModeText(mode));
}

void GroupPolicyProcessor::updateMachinePolicy(GP::MapperMode mode) {
  NothingApplied("update of the machine", mode);
}

void GroupPolicyProcessor::updateUserPolicyByUnixName(const std::string& unixName,
                                                      GP::MapperMode mode) {
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByName(unixName, COPS_DEFAULTS);
  if (user.isNull() || user.isNegative()) {
    TORVIC_THROW(UserNotFoundException, 0, "User %s not found", unixName.c_str());
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Group policy update of user %s (%s): policy processing is not available, nothing "
             "applied",
             unixName.c_str(), GP::MapperModeText(mode));
}

}  // namespace torvic
