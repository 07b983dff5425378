// Link evaluation: a container's gPLink value names the policy objects
// linked to it, each as "[" URL "/" DN ";" options "]" with option bit 0
// (disabled) and bit 1 (enforced); a policy object applies to a user or
// computer only when its security descriptor, read in a fixed order, leaves
// the "Apply Group Policy" right allowed.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_GP_LINK_H
#define OSTREL_DAEMONS_IDLINKD_GP_GP_LINK_H

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/policy_path.h"
#include "platform/libmirx/logger.h"
#include "ulmo/sid.h"

namespace torvic {

class SecurityDescriptor;

namespace GP {

// The "Apply Group Policy" control-access right
// (edacfd8f-ffb3-11d1-b41d-00a0c968f939), in the byte order of the directory.
extern const std::string APPLY_GROUP_POLICY_RIGHT;

struct GPLink {
  std::string dn;
  uint32_t options = 0;
};

// One link, trimmed: the DN after its last "/" and the options after the
// first ";" that follows (atoi: 0 without digits). BaseException 1004
// "gPLink is ill-formatted: <link>" without "/", without ";" after it, or
// with ";" last.
GPLink ParseGPLink(const std::string& link, const LoggerPtr& log);

// Splits a gPLink value at "[" and "]" and evaluates each trimmed link;
// every result with a non-empty key path goes to the front, so the list
// holds the applying links in reverse order. A TORVICException from one
// link is logged ("Skipping policy %s: %s") and the next link follows.
std::list<PolicyPath> CollectLinks(const std::string& gplink,
                                   const std::function<PolicyPath(const std::string&)>& evaluate,
                                   const LoggerPtr& log);

// The user or computer whose policy is loaded, with its groups in the order
// the directory gives them.
struct GPSubject {
  std::string kind;  // "user" or "machine"
  std::string dn;
  std::vector<SID> groups;
};

// The decision on `sd` (null: the descriptor had no value), starting as
// denied, each step overriding those before: Everyone allow then deny;
// Authenticated Users likewise; the subject's groups in order, allow, or
// deny which ends the scan; the set's own SID allow then deny. Without a
// subject, only the other steps decide; `setGuid` names the set in the log.
bool ApplyGroupPolicyAllowed(const SecurityDescriptor* sd, const GPSubject* subject,
                             const SID& ownSid, const std::string& setGuid,
                             const LoggerPtr& log);

}  // namespace GP
}  // namespace torvic

#endif
