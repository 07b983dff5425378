// One audit store of an installation, decoded from one packed value of the
// installation's "ServiceBindingInformation": its name and GUID, its scope
// (sites, subnets, system type), the agents and servers it trusts, its
// binding and whether its agents prefer collectors of their own site.
#ifndef OSTREL_RAVLO_AUDIT_STORE_INSTANCE_H
#define OSTREL_RAVLO_AUDIT_STORE_INSTANCE_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "zolt/directory_guid.h"
#include "zolt/log.h"
#include "zolt/subnet.h"

namespace brisca {

extern const char* const INSTANCE_NAME_KEYWORD;            // "InstanceName"
// INSTANCE_GUID_KEYWORD ("InstanceGuid") is the service locator's.
extern const char* const SITE_NAME_KEYWORD;                // "SiteName"
extern const char* const SUBNET_NAME_KEYWORD;              // "Subnet"
extern const char* const TRUSTED_AGENTS_KEYWORD;           // "TrustedAgents"
extern const char* const TRUSTED_SERVERS_KEYWORD;          // "TrustedServers"
extern const char* const BINDING_INFO_KEYWORD;             // "BindingInfo"
extern const char* const BINDING_TYPE_KEYWORD;             // "BindingType"
extern const char* const BINDING_TYPE_SERVICE_INSTANCE;    // "1"
extern const char* const NON_ACTIVE_BINDING_INFO_KEYWORD;  // "NonActiveBindingInfo"
extern const char* const AGENT_SITE_AFFINITY_KEYWORD;      // "AgentSiteAffinity"
extern const char* const SYSTEM_TYPE_AFFINITY_KEYWORD;     // "SystemTypeAffinity"
extern const char* const LOGGER_NAME;                      // "brisca.instance"
extern const char* const SYSTEM_TYPE_AFFINITY_ALL;         // "0"
extern const char* const SYSTEM_TYPE_AFFINITY_UNIX;        // "2"

class Instance;
typedef std::shared_ptr<Instance> InstancePtr;
typedef std::list<InstancePtr> InstanceList;

class Instance {
 public:
  // Single-valued attributes: the last wins; SiteName, Subnet, TrustedAgents,
  // TrustedServers and NonActiveBindingInfo accumulate; AgentSiteAffinity is
  // true only for exactly "True". Other names are ignored. Throws what
  // decoding the packed value, a subnet or a GUID throws.
  explicit Instance(const std::string& packed);

  // Appends an instance per value whose binding type is exactly "1"; values
  // that fail to decode or are of another type are logged and skipped.
  static void CreateInstances(const char* const* values, InstanceList& out);

  // The mask length of the first subnet holding `address` (first octet most
  // significant), 0 for none.
  int Contains(uint32_t address) const;
  // Site scope, ignoring case. Empty forest: an entry that is the site, or
  // the site then "@" and any forest. Otherwise only "site@forest" matches.
  bool Contains(const std::string& site, const std::string& forest) const;
  // The system type affinity is "", "0" (all) or "2" (Unix).
  bool ContainsUnixAffinity() const;
  std::string ToString() const;

  std::string GetName() const { return name_; }
  std::string GetGuid() const { return guid_; }
  std::string GetBindingInfo() const { return bindingInfo_; }
  std::string GetBindingType() const { return bindingType_; }
  std::list<std::string> GetSites() const { return sites_; }
  zolt::SubnetList GetSubnets() const { return subnets_; }
  zolt::AdGuidList GetTrustedAgents() const { return trustedAgents_; }
  zolt::AdGuidList GetTrustedServers() const { return trustedServers_; }
  std::string GetSystemTypeAffinity() const { return systemTypeAffinity_; }
  bool GetAgentSiteAffinity() const { return agentSiteAffinity_; }

 private:
  std::string name_;
  std::string guid_;
  std::list<std::string> sites_;
  zolt::SubnetList subnets_;
  zolt::AdGuidList trustedAgents_;
  zolt::AdGuidList trustedServers_;
  std::string bindingInfo_;
  std::string bindingType_;
  std::vector<std::string> nonActiveBindingInfo_;
  bool agentSiteAffinity_ = false;
  zolt::LoggerPtr logger_;
  std::string systemTypeAffinity_;
};

}  // namespace brisca

#endif
