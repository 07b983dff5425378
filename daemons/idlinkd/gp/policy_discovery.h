// The walk that finds the policy files of one set: from the directory object
// up through its containers to the domain head and on to the host's site,
// each container's applying links fetched and put on the file stack in the
// order they are parsed:
//   1. normal links of the site, the domain head, each unit from the top
//      down to the object (each container's links in their gPLink order);
//   2. enforced links of the units from the object upwards, the domain
//      head, the site.
// Below a container that blocks inheritance only enforced links apply. For a
// machine set each object's security template comes before its Registry.pol.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_DISCOVERY_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_DISCOVERY_H

#include <list>
#include <string>

#include "daemons/idlinkd/gp/monitored_policy_set.h"
#include "daemons/idlinkd/gp/policy_path.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "platform/libmirx/logger.h"
#include "ulmo/ad_object.h"

namespace torvic {

// What the walk reads, through one binding to one domain.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual bool healthy() const = 0;
  // The distinguished name of the binding's domain.
  virtual std::string domainDn() const = 0;
  // A container with the group policy attributes, from the directory (never
  // a cache); null when there is none.
  virtual ADObject fetchContainer(const std::string& dn) = 0;
  // "CN=<site>,CN=Sites,<configuration>" of the host's site; empty when the
  // host has no site.
  virtual std::string siteContainer() = 0;
  // The applying links of a gPLink value, in the reverse of its order, each
  // with the object's file-system path as key path (CollectLinks).
  virtual std::list<GP::PolicyPath> getFilenames(const std::string& gplink) = 0;
  // Fetches `file` ("Registry.pol" of the set's half, or the template)
  // below the object's path into a temporary file: the stack entry, or false
  // when the file is not there.
  virtual bool fetchFile(const GP::PolicyPath& link, const std::string& file,
                         GP::PolicyPath* entry) = 0;
};

// The DN without its first component ("" for a DN of one component).
std::string ParentDn(const std::string& dn);

// Adds the files of `container` and, with `ascend`, of the containers above
// it. Exceptions of the source pass to the caller.
void loadStack(const ADObject& container, GP::MonitoredPolicySet& set, FileStack& stack,
               PolicySource& source, bool blocked, bool ascend, const LoggerPtr& log);

}  // namespace torvic

#endif
