// The processor's view of the domain through the process-wide directory
// agent: a connection of its own to the agent's controller for each load
// (a load's SYSVOL fetches never hold up the agent's binding), the host's
// computer object and machine cache, the logged-in users and the user
// lookups of the object helper.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_AGENT_POLICY_DIRECTORY_H
#define OSTREL_DAEMONS_IDLINKD_GP_AGENT_POLICY_DIRECTORY_H

#include <string>

#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

class AgentPolicyDirectory : public PolicyDirectory {
 public:
  // `helper`: the SYSVOL fetch program; `smbPort`: the port whose test
  // tells whether the controller serves SMB.
  explicit AgentPolicyDirectory(std::string helper = GP_FETCH_PATH, int smbPort = 445);

  // False (nothing loaded) without an agent, while it is disconnected, or
  // when the set's object is of a domain other than the joined one (which
  // the agent does not bind to); TryAgainException "Domain info maps not
  // yet loaded" when the domain of its SID is not known.
  bool loadPolicy(GP::MonitoredPolicySet& set, const MachinePolicyView* machine) override;
  bool machineObject(ADObject* computer) override;
  std::string machineCCache() override;
  bool currentUsers(std::set<std::string>* users) override;
  bool isUserLoggedIn(const std::string& unixName) override;
  ADObject findUserByUnixName(const std::string& unixName) override;
  std::string userCCache(uid_t uid) override;

 private:
  std::string helper_;
  int smbPort_;
};

}  // namespace torvic

#endif
