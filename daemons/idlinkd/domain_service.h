// What the host knows of its domains, forests and controllers, as objects
// with fixed attribute names for the client-API handlers, and bindings for
// LDAP paths ("", "$", a domain, a controller, an LDAP URL).
#ifndef OSTREL_IDLINKD_DOMAIN_SERVICE_H
#define OSTREL_IDLINKD_DOMAIN_SERVICE_H

#include <string>

#include "platform/libulmo/ldap/ad_binding_pool.h"
#include "ulmo/ad_object.h"

namespace torvic {

class ADAgent;

class DomainService {
 public:
  // Without an agent every answer is empty, and the calls that need one
  // throw BaseException BE_NOT_JOINED.
  explicit DomainService(ADAgent* agent) : agent_(agent) {}
  DomainService(const DomainService&) = delete;
  DomainService& operator=(const DomainService&) = delete;

  // The forests of the known domains in name order; the known domains in
  // the agent's order; one controller's netlogon answer, or a null object;
  // the partitions container of a domain's forest with its alternative UPN
  // suffixes, or a null object. `n` limits each controller list (0: all).
  ADObjectList getForestList(int n);
  ADObjectList getDomainList(int n);
  ADObject getDCInfo(const std::string& name);
  ADObject getPartitionInfo(const std::string& domain);
  // A bound binding for an LDAP path, leased from the daemon's pool (it goes
  // back when the lease ends): "" the joined domain, "$" its forest's global
  // catalog, a domain or controller name, or an LDAP URL
  // ("ldap://example.test", "ldap://:3268"). LDAPException -9 for a path
  // whose domain has no controller or is not known.
  PooledBinding getLdapBinding(const std::string& path);
  void crackLdapPath(const std::string& path, std::string& domain, std::string& server,
                     bool& isGC);
  // The canonical form of a service principal name ("host/h.example.test"
  // -> "host/h.example.test@EXAMPLE.TEST"); "" when the name is not valid
  // or cannot be canonicalised. Never throws a TORVICException.
  std::string getServicePrincipal(const std::string& spn);

 private:
  ADAgent* agent_;
};

}  // namespace torvic

#endif
