// The walk's view of a domain through one bound directory connection, with
// the policy files fetched over SYSVOL. A policy object applies when its
// security descriptor (read with the SD flags control: owner, group, DACL)
// leaves the subject the "Apply Group Policy" right; an object without a
// descriptor value or without a file-system path does not apply.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_DIRECTORY_POLICY_SOURCE_H
#define OSTREL_DAEMONS_IDLINKD_GP_DIRECTORY_POLICY_SOURCE_H

#include <string>
#include <vector>

#include "daemons/idlinkd/gp/gp_link.h"
#include "daemons/idlinkd/gp/policy_discovery.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/smb2/gp_fetch.h"

namespace torvic {

class DirectoryPolicySource : public PolicySource {
 public:
  // `credsCache`: the cache the SYSVOL helper reads with (a FILE or KCM
  // cache: the helper is another process); `site`: the host's site, empty
  // for none; `subject`: whose right to apply the objects is decided.
  DirectoryPolicySource(LdapConnection& conn, SysvolFetcher& fetcher, const std::string& credsCache,
                        const std::string& domain, const std::string& site,
                        const GP::GPSubject& subject, const SID& ownSid, const LoggerPtr& log);

  bool healthy() const override;
  std::string domainDn() const override;
  ADObject fetchContainer(const std::string& dn) override;
  std::string siteContainer() override;
  std::list<GP::PolicyPath> getFilenames(const std::string& gplink) override;
  bool fetchFile(const GP::PolicyPath& link, const std::string& file,
                 GP::PolicyPath* entry) override;

 private:
  GP::PolicyPath evaluate(const std::string& link);

  LdapConnection& conn_;
  SysvolFetcher& fetcher_;
  std::string credsCache_, domain_, site_;
  GP::GPSubject subject_;
  SID ownSid_;
  LoggerPtr log_;
};

// "\\domain\share\a\b" (or with "/") split into its non-empty names.
std::vector<std::string> SplitSysvolPath(const std::string& path);

}  // namespace torvic

#endif
