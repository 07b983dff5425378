// The directory binding class of the directory-client programs. Here: how a
// failed directory operation is classified; the binding itself joins this
// class where it is built.
#ifndef OSTREL_ULMO_LDAP_BINDING_H
#define OSTREL_ULMO_LDAP_BINDING_H

#include <exception>
#include <string>

class LDAPBinding {
 public:
  // The server cannot be reached: torvic::DNSUnavailableException, or an
  // LDAPException with LDAP_SERVER_DOWN (-1), LDAP_TIMEOUT (-5),
  // LDAP_CONNECT_ERROR (-11), LDAP_UNAVAILABLE (52) or LDAP_BUSY (51).
  static bool isServerUnavailableException(const std::exception& e);
  // The object does not exist: an LDAPException with LDAP_NO_SUCH_OBJECT (32).
  static bool isNotFoundException(const std::exception& e);
  // The DN of the child `name` of `parent` named by `namingAttr`
  // ("cn", "nismaps", "CN=z1,DC=x" -> "cn=nismaps,CN=z1,DC=x"); the value
  // is escaped as RFC 4514 asks, so any text names exactly one child.
  static std::string createChild(const std::string& parent, const std::string& name,
                                 const std::string& namingAttr);
};

#endif
