// Where a policy file or a policy value comes from: a key path (the local
// file to parse, or the registry key of a value), the policy object's name
// and DN, the options of the link that applies it and the object's own
// flags. Every value carries a full copy.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_PATH_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_PATH_H

#include <cstdint>
#include <string>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "ulmo/torvic_path.h"

namespace torvic {
namespace GP {

class PolicyPath {
 public:
  PolicyPath(const std::string& policyName, const std::string& path)
      : keyPath(path), policyName_(policyName) {}
  explicit PolicyPath(const std::string& policyName) : policyName_(policyName) {}
  PolicyPath(const PolicyPath&) = default;
  PolicyPath& operator=(const PolicyPath&) = default;

  const std::string& policyName() const { return policyName_; }
  const std::string& policyDN() const { return policyDN_; }
  void policyDN(const std::string& dn) { policyDN_ = dn; }
  uint32_t linkflags() const { return linkFlags_; }
  void linkflags(uint32_t flags) { linkFlags_ = flags; }
  uint32_t policyflags() const { return policyFlags_; }
  void policyflags(uint32_t flags) { policyFlags_ = flags; }

  // Disabled by its link, or for `mode` ("MACHINE", "USER") by its own flags.
  bool isDisabled(const std::string& mode) const;
  bool isEnforced() const { return (linkFlags_ & GP_ENFORCED) != 0; }

  torvic::Path keyPath;

 private:
  std::string policyName_;
  std::string policyDN_;
  uint32_t linkFlags_ = 0;
  uint32_t policyFlags_ = 0;
};

}  // namespace GP
}  // namespace torvic

#endif
