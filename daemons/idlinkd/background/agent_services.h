// The directory work that idlinkd's scheduled tasks ask for, behind one
// interface. The daemon uses the directory-access library's agent (the
// default below); tests install their own answers with Set().
//
// Each operation names the agent work it stands for. Where the library does
// not offer that work yet, the default does nothing and says so at DEBUG on
// "daemon.main" (authorization rules, multi-factor groups).
#ifndef OSTREL_DAEMONS_IDLINKD_AGENT_SERVICES_H
#define OSTREL_DAEMONS_IDLINKD_AGENT_SERVICES_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

class ADAgent;

class AgentServices {
 public:
  virtual ~AgentServices();

  // The services in use.
  static AgentServices& Get();
  // Installs `services` (not owned); null restores the default.
  static void Set(AgentServices* services);

  // ADAgent::GetADAgent(false, true).
  virtual ADAgent* agent();
  virtual bool isConnectionHealthy(ADAgent* agent);
  // The host's computer object (null object when there is none); `ops` as
  // for the object helpers (COPS_REFRESH reads the directory).
  virtual ADObject findComputer(ADAgent* agent, const CacheOps& ops);
  // Sets the computer account's new password and rewrites the keytab:
  // `change` true by the password-change exchange, false by a set with the
  // machine's own credentials.
  virtual void changePassword(ADAgent* agent, const Shredder& password, bool change);
  // Writes the named attributes of `computer` (their values as the object
  // holds them; an empty attribute is removed) to the directory.
  virtual void writeComputer(ADAgent* agent, const ADObject& computer,
                             const std::vector<std::string>& attributes);
  // The agent's site, "" when unknown.
  virtual std::string site(ADAgent* agent);
  // The domain's functional level (msDS-Behavior-Version), -1 when unknown.
  virtual int domainLevel(ADAgent* agent);
  // True when the agent is still disconnected (refresh again soon).
  virtual bool refreshBindings(ADAgent* agent);
  // Seconds until the DNS background work wants to run again.
  virtual long dnsBackground();
  virtual void dynamicDnsUpdate();
  virtual void ageBindings();
  virtual void updateIgnoreList(bool reload);
  // Trusted-domain discovery: true without errors; `domains` gets the count.
  virtual bool updateDomainInfoMap(ADAgent* agent, size_t* domains);
  virtual void updateAltUPNSuffixList(ADAgent* agent);
  virtual void updateLocalAltUPNAndKset(ADAgent* agent);
  virtual void updateKrb5ConfWithDomains(ADAgent* agent);
  virtual void updateInfo2ComputerObject(ADAgent* agent, const std::string* dc,
                                         const std::string* connector);
  virtual void renewKrb5Credentials(ADAgent* agent);
  virtual void updateUserServiceTickets(ADAgent* agent);
  virtual void cleanCCaches();
  virtual void cleanUnusedInfiniteRenewalUserKeytab();
  virtual void scheduleRulesRefresh(const std::string& name, long when, bool force, bool wait);
  virtual void refreshMfaGroups();
  virtual void scheduleAgeADNtlm();
  virtual void refreshNetworkState(ADAgent* agent);
};

}  // namespace torvic

#endif
