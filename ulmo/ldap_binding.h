// The directory binding class of the directory-client programs. Here: how a
// failed directory operation is classified; the binding itself joins this
// class where it is built.
#ifndef OSTREL_ULMO_LDAP_BINDING_H
#define OSTREL_ULMO_LDAP_BINDING_H

#include <exception>
#include <string>

#include "ulmo/ad_object.h"

class LDAPBinding {
 public:
  // The server cannot be reached: torvic::DNSUnavailableException, or an
  // LDAPException with LDAP_SERVER_DOWN (-1), LDAP_TIMEOUT (-5),
  // LDAP_CONNECT_ERROR (-11), LDAP_UNAVAILABLE (52) or LDAP_BUSY (51).
  static bool isServerUnavailableException(const std::exception& e);
  // The object does not exist: an LDAPException with LDAP_NO_SUCH_OBJECT (32).
  static bool isNotFoundException(const std::exception& e);
  // The DN without its first RDN ("" for a one-part DN), and that first RDN;
  // a comma escaped with a backslash does not end an RDN.
  static std::string parent(const std::string& dn);
  static std::string RDN(const std::string& dn);
  // An attribute value escaped for an RDN (RFC 4514): the specials with a
  // backslash, so are a leading '#' or space and a trailing space; control
  // bytes as a backslash and two hex digits.
  static std::string escapeRDNValue(const std::string& value);
  // A new object in memory below `parent`: DN namingAttr=name (escaped)
  // plus the parent's DN, and `namingAttr` holding `name`. Writes nothing.
  static torvic::ADObject createChild(const torvic::ADObject& parent, const std::string& name,
                                      const std::string& namingAttr);
};

#endif
