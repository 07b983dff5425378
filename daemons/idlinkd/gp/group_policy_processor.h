// The daemon's group policy engine: one process-wide processor that owns the
// machine's policy set and the sets of the directory users whose policy it
// applies, decides whether group policy is on, and carries out the runs
// (policy_run.h) of the "gpworker" thread, of logins and of update requests.
//
// Group policy is off when PN::GP_ALL_DISABLED is true, or when
// PN::GP_USER_DISABLED (default true) and PN::GP_MACHINE_DISABLED are both.
// A user's set is loaded from the directory only once a machine run has
// ended normally (isMachinePolicyReady); before that its old values are
// applied again.
//
// Locks: the machine-set mutex (re-entrant) serialises machine runs; the
// user-sets mutex guards the map, and the monitored pass holds it through
// the users' runs; each run also holds its object's GroupPolicyLock, so a
// second run on one object fails at once with AlreadyException.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_GROUP_POLICY_PROCESSOR_H
#define OSTREL_DAEMONS_IDLINKD_GP_GROUP_POLICY_PROCESSOR_H

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/monitored_policy_set.h"
#include "daemons/idlinkd/gp/policy_run.h"
#include "platform/libmirx/logger.h"
#include "ulmo/ad_object.h"

namespace torvic {

namespace GP {
// gMapperMode's text of the mode; "unknown" for anything else.
const char* MapperModeText(MapperMode mode);
}  // namespace GP

// What the processor asks of the domain; the daemon's is AgentPolicyDirectory.
class PolicyDirectory {
 public:
  virtual ~PolicyDirectory() = default;
  // Loads `set` (policy_run.h's PolicyLoader); `machine`: for a user's set,
  // the machine's, null before the machine's set was made.
  virtual bool loadPolicy(GP::MonitoredPolicySet& set, const MachinePolicyView* machine) = 0;
  // The host's computer object; false when there is no directory agent.
  virtual bool machineObject(ADObject* computer) = 0;
  // The machine's credential cache now (renewals give it new names).
  virtual std::string machineCCache() = 0;
  // The users logged in now; false when there is no directory agent.
  virtual bool currentUsers(std::set<std::string>* users) = 0;
  virtual bool isUserLoggedIn(const std::string& unixName) = 0;
  // The directory user of that Unix name; null or negative when none.
  virtual ADObject findUserByUnixName(const std::string& unixName) = 0;
  // The user's default credential cache name.
  virtual std::string userCCache(uid_t uid) = 0;
};

class GroupPolicyProcessor {
 public:
  // Builds the processor over the directory agent and installs it as the
  // single instance (an earlier one is deleted).
  static void CreateGPP();
  // CheckGPEnabled, then the processor; GPException 3 "GP is not ready."
  // when none was created.
  static GroupPolicyProcessor* GetGPP();
  // Removes the instance (the daemon's shutdown, tests).
  static void DeleteGPP();
  // Stores the two settings, then GPException 0 "GP is disabled in config
  // file." when group policy is off.
  static void CheckGPEnabled(bool& userDisabled, bool& machineDisabled);

  explicit GroupPolicyProcessor(std::unique_ptr<PolicyDirectory> directory);
  virtual ~GroupPolicyProcessor();
  GroupPolicyProcessor(const GroupPolicyProcessor&) = delete;
  GroupPolicyProcessor& operator=(const GroupPolicyProcessor&) = delete;

  // The start-up run: the machine (failures logged), then each logged-in
  // user (a user that fails is skipped).
  void initPolicy(GP::MapperMode mode);
  // A forced run of the machine's set, made on first use; nothing without
  // a directory agent. Failures pass on and leave the ready flag as it was.
  void updateMachinePolicy(GP::MapperMode mode);
  bool isMachinePolicyReady() const { return machineReady_; }
  // One run of `set`; `force`: also when its user is not logged in.
  void updatePolicy(GP::MonitoredPolicySet& set, GP::MapperMode mode, bool force);

  // ---- User sets, by account name ----
  // UserNotFoundException "%s: Not an Active Directory user".
  ADObject getUserFromUnixName(const std::string& unixName) const;
  // BadDataException when the user has no account name.
  std::string getVazNameFromUnixName(const std::string& unixName) const;
  void addUserPolicyByUnixName(const std::string& unixName, GP::MapperMode mode);
  // Builds the user's set, runs it (at login only as PN::GP_USER_LOGIN_RUN
  // allows) and keeps it unless the user has one already.
  void addUserPolicy(ADObject& user, GP::MapperMode mode);
  void removeUserPolicyByUnixName(const std::string& unixName);
  void removeUserPolicyByVazName(const std::string& vazName);
  void updateUserPolicyByUnixName(const std::string& unixName, GP::MapperMode mode);
  // BaseException 1023 "%s is not in table" when the user has no set.
  void updateUserPolicyByVazName(const std::string& vazName, GP::MapperMode mode);
  // Runs every due set (every set with `force`); one set's failure is
  // logged and the others go on.
  void updateMonitoredPolicies(GP::MapperMode mode, bool force);

  // Copies, for reports and tests.
  bool hasUserPolicy(const std::string& vazName);
  std::unique_ptr<GP::MonitoredPolicySet> machinePolicySet();

 private:
  LoggerPtr log_;
  std::map<std::string, GP::MonitoredPolicySet> userSets_;
  std::mutex userMtx_;
  std::atomic<bool> machineReady_{false};
  std::unique_ptr<GP::MonitoredPolicySet> machineSet_;
  std::recursive_mutex machineMtx_;
  // What user runs read of the machine's set without its mutex: the GUID
  // (written once, before machineKnown_) and the mode after each run.
  Guid machineGuid_;
  std::atomic<bool> machineKnown_{false};
  std::atomic<int> machineLoopback_{0};
  std::unique_ptr<PolicyDirectory> directory_;
};

}  // namespace torvic

#endif
