// The load of a policy set from its domain: the SMB port check, the set's
// credentials, the walks from the directory objects to the site over one
// bound connection, and the parse of the fetched files.
//
// A user's set takes the machine's loopback mode (a foreign user's keeps
// 3): with 0 only the user's own objects apply; with 1 the user halves of
// the computer's objects come first and the user's own after them; with 2
// and 3 only the computer's. Whose right to apply an object is decided is
// always the set's own object's.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_DIRECTORY_POLICY_LOADER_H
#define OSTREL_DAEMONS_IDLINKD_GP_DIRECTORY_POLICY_LOADER_H

#include <string>

#include "daemons/idlinkd/gp/policy_run.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

constexpr int SMB_PORT = 445;

class DirectoryPolicyLoader : public PolicyLoader {
 public:
  // `conn`: bound to the domain's controller, whose SYSVOL serves the files;
  // `site`: the host's site, empty for none.
  DirectoryPolicyLoader(LdapConnection& conn, const std::string& domain, const std::string& site,
                        std::string helper = GP_FETCH_PATH, int smbPort = SMB_PORT);

  // False when the controller's SMB port is closed (WARN the first time in
  // the process), the connection is down, or the object or a file cannot be
  // read; GPException 6 without a cache name, 7 without a valid TGT in it.
  bool loadPolicy(GP::MonitoredPolicySet& set) override;
  // The machine's set, for user sets (loopback); null: none yet.
  void machine(const MachinePolicyView* machine) { machine_ = machine; }

 private:
  bool smbEnabled() const;

  LdapConnection& conn_;
  std::string domain_, site_, helper_;
  int smbPort_;
  const MachinePolicyView* machine_ = nullptr;
};

}  // namespace torvic

#endif
