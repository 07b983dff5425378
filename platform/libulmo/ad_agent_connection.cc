#include "platform/libulmo/ad_agent.h"

#include <ldap.h>

#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

std::unique_ptr<LdapConnection> ADAgent::openConnection(const std::string& ccacheName) {
  HostPort dc;
  {
    std::lock_guard<std::mutex> g(baseMtx_);
    dc = currentDc_;
  }
  if (!isConnected() || dc.getHostname().empty()) {
    throw LDAPException(LDAP_SERVER_DOWN, "No domain controller connected", __FILE__, __LINE__,
                        "LDAPException");
  }
  LdapTimeouts t;
  t.connect = config_.connectTimeout;
  t.bind = config_.bindTimeout;
  t.search = config_.searchTimeout;
  t.pageSize = config_.pageSize;
  std::unique_ptr<LdapConnection> conn(new LdapConnection(dc, t));
  if (ccacheName.empty()) {
    conn->bind(machineTicket());
  } else {
    conn->bindWithCache(ccacheName);
  }
  return conn;
}

}  // namespace torvic
