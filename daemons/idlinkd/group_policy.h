// The process-wide group policy processor, as far as the "gpworker" thread
// and the login handling use it. Policy files and mappers are not handled
// yet: the processor's policy calls log that they do nothing.
#ifndef OSTREL_DAEMONS_IDLINKD_GROUP_POLICY_H
#define OSTREL_DAEMONS_IDLINKD_GROUP_POLICY_H

#include <memory>
#include <string>

#include "daemons/idlinkd/gp/gp_constants.h"

namespace torvic {

namespace GP {
// gMapperMode's text of the mode; "unknown" for anything else.
const char* MapperModeText(MapperMode mode);
}  // namespace GP

class GroupPolicyProcessor {
 public:
  // Builds the processor and installs it as the single instance.
  static void CreateGPP();
  // The processor; GPException 3 "GP is not ready." when none was created.
  static GroupPolicyProcessor* GetGPP();
  // Removes the instance (the daemon's shutdown, tests).
  static void DeleteGPP();

  void initPolicy(GP::MapperMode mode);
  void updateMonitoredPolicies(GP::MapperMode mode, bool force);
  bool isMachinePolicyReady() const { return machineReady_; }
  void addUserPolicyByUnixName(const std::string& unixName, GP::MapperMode mode);
  // The machine's, or a directory user's, policy applied now. A user the
  // directory does not know: UserNotFoundException.
  void updateMachinePolicy(GP::MapperMode mode);
  void updateUserPolicyByUnixName(const std::string& unixName, GP::MapperMode mode);

 private:
  bool machineReady_ = false;
};

}  // namespace torvic

#endif
