#include "daemons/idlinkd/background/computer_writer.h"

#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"

namespace torvic {

void WriteComputerAttributes(const std::string& server, const std::string& keytab,
                             const std::string& principal, const std::string& dn,
                             const ADObject& object, const std::vector<std::string>& attributes) {
  HostPort dc;
  HostPort::parse(server, &dc);
  LdapTimeouts timeouts;
  timeouts.connect = 30;
  timeouts.search = 30;
  LdapConnection conn(dc, timeouts);
  MachineCredentials creds(keytab, principal);
  // Without a controller the bind fails before a ticket is asked for.
  conn.bind(dc.getHostname().empty() ? nullptr : creds.get());
  conn.modify(dn, object, attributes);
}

}  // namespace torvic
