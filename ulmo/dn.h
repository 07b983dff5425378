// Distinguished-name helpers.
#ifndef OSTREL_ULMO_DN_H
#define OSTREL_ULMO_DN_H

#include <string>

namespace torvic {

class DN {
 public:
  // The plain DN of an extended DN: leading "<...>;" parts (GUID, SID) are
  // dropped; a plain DN comes back unchanged.
  static std::string dnFromExtendedDN(const std::string& text);
};

}  // namespace torvic

#endif
