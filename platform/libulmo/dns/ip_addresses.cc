#include "ip_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace torvic {

bool GetIpAddresses(std::list<InterfaceDescription>& out, unsigned int kind, bool upOnly) {
  out.clear();
  if (kind != 1) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    bool up = (a->ifa_flags & IFF_UP) != 0;
    if (upOnly && !up) continue;
    InterfaceDescription d;
    d.name = a->ifa_name ? a->ifa_name : "";
    d.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    d.up = up;
    out.push_back(d);
  }
  freeifaddrs(list);
  return true;
}

}  // namespace torvic
