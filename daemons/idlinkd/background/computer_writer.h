// Writes attributes of the host's computer object over LDAP, bound with SASL
// GSSAPI as the machine (its keytab). The directory agent's binding reads
// only, so the operating-system update writes through a connection of its
// own (LdapConnection), made for each write.
#ifndef OSTREL_DAEMONS_IDLINKD_COMPUTER_WRITER_H
#define OSTREL_DAEMONS_IDLINKD_COMPUTER_WRITER_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

// Replaces the named attributes of the object `dn` on `server` ("host" or
// "host:port") with the values `object` holds (no values: removed). Throws
// LDAPException with the server's code (50 when the account may not write),
// KerberosException when the machine cannot authenticate.
void WriteComputerAttributes(const std::string& server, const std::string& keytab,
                             const std::string& principal, const std::string& dn,
                             const ADObject& object, const std::vector<std::string>& attributes);

}  // namespace torvic

#endif
