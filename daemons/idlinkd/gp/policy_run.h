// One policy run of one set, in fixed steps: free disk space, whether the
// set is due at all, the object's run lock, clearing and loading the set,
// writing the applied-policy tree (or re-using the old one when nothing was
// loaded), refreshing the values policy controls in the daemon, the mappers,
// the report, and the next schedule. The directory load sits behind
// PolicyLoader.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_RUN_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_RUN_H

#include <string>

#include "daemons/idlinkd/gp/monitored_policy_set.h"
#include "platform/libmirx/logger.h"
#include "ulmo/torvic_path.h"

namespace torvic {

// What a user's load takes from the machine's set: its computer object and
// its loopback mode.
struct MachinePolicyView {
  Guid guid;
  GP::LoopbackMode loopbackMode;
};

class PolicyLoader {
 public:
  virtual ~PolicyLoader() = default;
  // Loads the set from the directory; false when nothing could be loaded.
  virtual bool loadPolicy(GP::MonitoredPolicySet& set) = 0;
  // Whether an unforced run of a user's set goes ahead (IsUserLoggedIn).
  virtual bool isUserLoggedIn(const std::string& unixName);
};

// The set's applied-policy directory (the machine registry, or the user
// registry joined with the user's name), created with mode 0755 when
// missing. GPException 4 "Invalid vazType! %s" for another kind.
torvic::Path registryBasePath(const GP::MonitoredPolicySet& set);

// Registers every Registry.pol below `dir` with the set as previously
// applied, and removes each Previous.pol that has no Registry.pol beside it.
void findOldPolicies(const torvic::Path& dir, GP::MonitoredPolicySet& set);

// Steps 6 to 9: write (loaded) or copy the policy, refresh the controlled
// values, run the mappers, write the report (loaded), clear the set.
void writeAndExecute(GP::MonitoredPolicySet& set, bool loaded, GP::MapperMode mode,
                     const LoggerPtr& log);

// The whole run. `machineReady`: a user set is loaded only after the
// machine's policy has been. Failures: GPException 10 (disk space; no
// reschedule), AlreadyException (another run holds the object; no
// reschedule), GPException 6 to 9 and 12 for Kerberos failures and other
// TORVICExceptions after a back-off.
void updatePolicy(GP::MonitoredPolicySet& set, GP::MapperMode mode, bool force,
                  bool machineReady, PolicyLoader& loader, const LoggerPtr& log);

}  // namespace torvic

#endif
