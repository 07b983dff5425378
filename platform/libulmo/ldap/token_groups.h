// Group memberships as the directory computes them for an access check: the
// constructed tokenGroups attribute of a user or computer (every security
// group it belongs to, directly or through nesting, its primary group
// included), which only a base search returns.
#ifndef OSTREL_PLATFORM_LIBULMO_TOKEN_GROUPS_H
#define OSTREL_PLATFORM_LIBULMO_TOKEN_GROUPS_H

#include <string>
#include <vector>

#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/sid.h"

namespace torvic {

// The group SIDs of the object `dn`, in the order the directory gives them.
// Values that are not SIDs are left out. Failures as LdapConnection::search's
// (a missing object: LDAPException 32).
std::vector<SID> GetTokenGroups(LdapConnection& conn, const std::string& dn);

}  // namespace torvic

#endif
