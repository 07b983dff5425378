#include "daemons/idlinkd/gp/group_policy_processor.h"

#include <stdlib.h>

#include <cctype>
#include <vector>

#include "daemons/idlinkd/gp/agent_policy_directory.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char* const GP_USER_LOGIN_RUN_NEVER = "never";
const char* const GP_USER_LOGIN_RUN_ONCE = "once";

std::mutex gGppMutex;
std::unique_ptr<GroupPolicyProcessor> gGpp;

// The run's view of the directory, with the machine's set for user loads.
class RunLoader : public PolicyLoader {
 public:
  RunLoader(PolicyDirectory& dir, const MachinePolicyView* machine)
      : dir_(dir), machine_(machine) {}
  bool loadPolicy(GP::MonitoredPolicySet& set) override { return dir_.loadPolicy(set, machine_); }
  bool isUserLoggedIn(const std::string& unixName) override {
    return dir_.isUserLoggedIn(unixName);
  }

 private:
  PolicyDirectory& dir_;
  const MachinePolicyView* machine_;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const char* GP::MapperModeText(MapperMode mode) {
  return mode >= BOOT && mode <= FORCE ? gMapperMode[mode] : "unknown";
}

void GroupPolicyProcessor::CreateGPP() {
  std::unique_ptr<GroupPolicyProcessor> p(
      new GroupPolicyProcessor(std::unique_ptr<PolicyDirectory>(new AgentPolicyDirectory())));
  std::lock_guard<std::mutex> lock(gGppMutex);
  gGpp = std::move(p);
}

GroupPolicyProcessor* GroupPolicyProcessor::GetGPP() {
  bool user = false, machine = false;
  CheckGPEnabled(user, machine);
  std::lock_guard<std::mutex> lock(gGppMutex);
  if (!gGpp) throw GPException(3, "GP is not ready.", __FILE__, __LINE__, "torvic::GPException");
  return gGpp.get();
}

void GroupPolicyProcessor::DeleteGPP() {
  std::unique_ptr<GroupPolicyProcessor> old;
  std::lock_guard<std::mutex> lock(gGppMutex);
  old = std::move(gGpp);
}

void GroupPolicyProcessor::CheckGPEnabled(bool& userDisabled, bool& machineDisabled) {
  Properties& p = Props();
  userDisabled = p.getBool(PN::GP_USER_DISABLED, true);
  machineDisabled = p.getBool(PN::GP_MACHINE_DISABLED, false);
  if (p.getBool(PN::GP_ALL_DISABLED, false) || (userDisabled && machineDisabled))
    throw GPException(0, "GP is disabled in config file.", __FILE__, __LINE__,
                      "torvic::GPException");
}

GroupPolicyProcessor::GroupPolicyProcessor(std::unique_ptr<PolicyDirectory> directory)
    : log_(getLogger("gp.processor")), directory_(std::move(directory)) {}

GroupPolicyProcessor::~GroupPolicyProcessor() = default;

void GroupPolicyProcessor::updatePolicy(GP::MonitoredPolicySet& set, GP::MapperMode mode,
                                        bool force) {
  MachinePolicyView machine{machineGuid_, GP::LOOPBACK_NONE};
  const bool known = set.vazType() == GP::USER && machineKnown_;
  if (known) machine.loopbackMode = static_cast<GP::LoopbackMode>(machineLoopback_.load());
  RunLoader loader(*directory_, known ? &machine : nullptr);
  torvic::updatePolicy(set, mode, force, machineReady_, loader, log_);
}

void GroupPolicyProcessor::updateMachinePolicy(GP::MapperMode mode) {
  std::lock_guard<std::recursive_mutex> lock(machineMtx_);
  if (!machineSet_) {
    ADObject computer;
    if (!directory_->machineObject(&computer)) {
      TORVIC_LOG(log_, Logger::DEBUG, "Cannot get adagent. Will not update machine policy.");
      return;
    }
    machineSet_.reset(new GP::MonitoredPolicySet(computer, directory_->machineCCache()));
    machineGuid_ = machineSet_->objguid();
    machineKnown_ = true;
  } else {
    machineSet_->credsCache(directory_->machineCCache());
  }
  try {
    updatePolicy(*machineSet_, mode, true);
  } catch (...) {
    machineLoopback_ = machineSet_->loopbackMode();
    throw;
  }
  machineLoopback_ = machineSet_->loopbackMode();
  machineReady_ = true;
}

void GroupPolicyProcessor::initPolicy(GP::MapperMode mode) {
  bool userDisabled = false, machineDisabled = false;
  CheckGPEnabled(userDisabled, machineDisabled);
  if (!machineDisabled) {
    try {
      updateMachinePolicy(mode);
    } catch (const TORVICException& e) {
      TORVIC_LOG(log_, Logger::DEBUG, "Error updating machine policy: %s.", e.what());
    }
  }
  if (userDisabled) return;
  std::set<std::string> users;
  if (!directory_->currentUsers(&users)) return;
  for (const std::string& name : users) {
    try {
      addUserPolicyByUnixName(name, mode);
      TORVIC_LOG(log_, Logger::DEBUG, "Added user policy %s.", name.c_str());
    } catch (const TORVICException&) {
      TORVIC_LOG(log_, Logger::DEBUG, "%s is not an ADUser.", name.c_str());
    }
  }
}

ADObject GroupPolicyProcessor::getUserFromUnixName(const std::string& unixName) const {
  ADObject user;
  try {
    user = directory_->findUserByUnixName(unixName);
  } catch (const TORVICException& e) {
    TORVIC_LOG(log_, Logger::DEBUG, "Cannot look up %s: %s", unixName.c_str(), e.what());
    user = ADObject();
  }
  if (user.isNull() || user.isNegative())
    TORVIC_THROW(UserNotFoundException, 0, "%s: Not an Active Directory user", unixName.c_str());
  return user;
}

std::string GroupPolicyProcessor::getVazNameFromUnixName(const std::string& unixName) const {
  ADObject user = getUserFromUnixName(unixName);
  if (!user.attributeExists(AD_USERNAME, true))
    TORVIC_THROW(BadDataException, 0, "No account name found for Unix name %s",
                 unixName.c_str());
  return user.getString(AD_USERNAME, "");
}

void GroupPolicyProcessor::addUserPolicyByUnixName(const std::string& unixName,
                                                   GP::MapperMode mode) {
  ADObject user = getUserFromUnixName(unixName);
  addUserPolicy(user, mode);
}

void GroupPolicyProcessor::addUserPolicy(ADObject& user, GP::MapperMode mode) {
  std::string unixName = user.getString(TORVIC_USERNAME, "");
  std::string vazName = user.getString(AD_USERNAME, "");
  if (unixName.empty() && vazName.empty())
    TORVIC_THROW(BadDataException, 0, "invalid user object");
  if (unixName.empty()) unixName = vazName;
  if (vazName.empty()) vazName = unixName;
  std::string cache;
  try {
    cache = directory_->userCCache(static_cast<uid_t>(atol(user.getString(TORVIC_UID, "0").c_str())));
  } catch (const SystemException&) {
    cache.clear();
  }
  TORVIC_LOG(log_, Logger::DEBUG, "cachename for %s is %s", unixName.c_str(), cache.c_str());
  GP::MonitoredPolicySet set(user.guid(), user.sid(), unixName, GP::USER, cache, false);
  bool run = true;
  if (mode == GP::LOGIN) {
    std::string value = Lower(Props().getProperty(PN::GP_USER_LOGIN_RUN, GP_USER_LOGIN_RUN_ONCE));
    if (value.empty()) value = GP_USER_LOGIN_RUN_ONCE;
    if (value == GP_USER_LOGIN_RUN_NEVER ||
        (value == GP_USER_LOGIN_RUN_ONCE && directory_->isUserLoggedIn(unixName))) {
      run = false;
      TORVIC_LOG(log_, Logger::DEBUG, "%s is %s. Skipping user(%s) login GP update",
                 PN::GP_USER_LOGIN_RUN, value.c_str(), unixName.c_str());
    }
  }
  if (run) updatePolicy(set, mode, true);
  std::lock_guard<std::mutex> lock(userMtx_);
  userSets_.emplace(vazName, set);
}

void GroupPolicyProcessor::removeUserPolicyByUnixName(const std::string& unixName) {
  removeUserPolicyByVazName(getVazNameFromUnixName(unixName));
}

void GroupPolicyProcessor::removeUserPolicyByVazName(const std::string& vazName) {
  std::lock_guard<std::mutex> lock(userMtx_);
  userSets_.erase(vazName);
}

void GroupPolicyProcessor::updateUserPolicyByUnixName(const std::string& unixName,
                                                      GP::MapperMode mode) {
  updateUserPolicyByVazName(getVazNameFromUnixName(unixName), mode);
}

void GroupPolicyProcessor::updateUserPolicyByVazName(const std::string& vazName,
                                                     GP::MapperMode mode) {
  GP::MonitoredPolicySet* set = nullptr;
  {
    std::lock_guard<std::mutex> lock(userMtx_);
    auto it = userSets_.find(vazName);
    if (it == userSets_.end())
      TORVIC_THROW(BaseException, 1023, "%s is not in table", vazName.c_str());
    set = &it->second;
  }
  // Map entries are never moved, and nothing in the daemon removes one.
  updatePolicy(*set, mode, false);
}

void GroupPolicyProcessor::updateMonitoredPolicies(GP::MapperMode mode, bool force) {
  Properties& p = Props();
  if (p.getBool(PN::GP_REFRESH_DISABLED, false) && !force) return;
  const int64_t now = static_cast<int64_t>(zolt::Now());
  if (!p.getBool(PN::GP_USER_DISABLED, true)) {
    std::lock_guard<std::mutex> lock(userMtx_);
    for (auto& entry : userSets_) {
      GP::MonitoredPolicySet& set = entry.second;
      TORVIC_LOG(log_, Logger::DEBUG, "Check monitored user policyset: [%s]", set.name().c_str());
      if (!force && set.getNextUpdate() > now) continue;
      try {
        updatePolicy(set, mode, false);
      } catch (const TORVICException& e) {
        TORVIC_LOG(log_, Logger::DEBUG, "GP Update failed: %s", e.what());
      }
    }
  }
  if (!p.getBool(PN::GP_MACHINE_DISABLED, false)) {
    std::lock_guard<std::recursive_mutex> lock(machineMtx_);
    TORVIC_LOG(log_, Logger::DEBUG, "Check monitored machine policyset");
    if (!machineSet_ || force || machineSet_->getNextUpdate() <= now) {
      try {
        updateMachinePolicy(mode);
      } catch (const TORVICException& e) {
        TORVIC_LOG(log_, Logger::DEBUG, "GP Machine Update failed: %s", e.what());
      }
    }
  }
}

bool GroupPolicyProcessor::hasUserPolicy(const std::string& vazName) {
  std::lock_guard<std::mutex> lock(userMtx_);
  return userSets_.count(vazName) != 0;
}

std::unique_ptr<GP::MonitoredPolicySet> GroupPolicyProcessor::machinePolicySet() {
  std::lock_guard<std::recursive_mutex> lock(machineMtx_);
  return machineSet_ ? std::unique_ptr<GP::MonitoredPolicySet>(
                           new GP::MonitoredPolicySet(*machineSet_))
                     : nullptr;
}

}  // namespace torvic
