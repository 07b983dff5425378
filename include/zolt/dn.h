// Distinguished names: the DNS domain of a name's domain components.
#ifndef OSTREL_ZOLT_DN_H
#define OSTREL_ZOLT_DN_H

#include <string>

namespace zolt {

class DN {
 public:
  // "CN=x,OU=y,DC=example,DC=test" gives "example.test" (the DC values in
  // order, joined by dots; the attribute name in any case). Throws
  // zolt::BadDataException for a name without a DC part or with an empty one.
  static std::string domainFromDN(const std::string& dn);
};

}  // namespace zolt

#endif
