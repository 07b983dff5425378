// Distinguished-name helpers.
#ifndef OSTREL_ULMO_TORVIC_DN_H
#define OSTREL_ULMO_TORVIC_DN_H

#include <string>

namespace torvic {

class DN {
 public:
  // The plain DN of an extended DN: leading "<...>;" parts (GUID, SID) are
  // dropped; a plain DN comes back unchanged.
  static std::string dnFromExtendedDN(const std::string& text);
  // "example.test" -> "DC=example,DC=test" (empty labels are skipped).
  static std::string dnFromDomain(const std::string& domain);
  // The DNS name of a naming context: the DC= parts of `dn`, in order,
  // joined by dots, lower case ("" when it has none).
  static std::string domainFromDn(const std::string& dn);
  // `text` is a DN: comma-separated "type=value" parts, each type non-empty
  // and without blanks inside, each value non-empty.
  static bool isDN(const std::string& text);
};

}  // namespace torvic

#endif
