#include "zolt/getip.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <string.h>

#include "zolt/error_util.h"

namespace zolt {

unsigned int ConvertFlags(unsigned int filter) {
  unsigned int flags = 0;
  if (filter & IF_FILTER_UP) flags |= IFF_UP;
  if (filter & IF_FILTER_RUNNING) flags |= IFF_RUNNING;
  return flags;
}

// Linux lists interfaces and their addresses with getifaddrs(3); an alias
// address carries its label ("eth0:1") as the name.
void SolGetAddrs(std::list<InterfaceDescription>& out, unsigned int filter, int family) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    ZOLT_THROW(SystemException, -1, "%s", "Unable to fetch IP addresses");
  }
  const unsigned int wanted = ConvertFlags(filter);
  for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != family) continue;
    if (filter != 0 && (ifa->ifa_flags & wanted) == 0) continue;
    if (ifa->ifa_flags & IFF_LOOPBACK) continue;
    InterfaceDescription d;
    if (family == AF_INET) {
      d.sockAddr = *reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      d.ipAddress = d.sockAddr.as_const_in_addr()->s_addr;
    } else {
      d.sockAddr = *reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
    }
    if (d.sockAddr.is_zero()) continue;
    d.name = ifa->ifa_name ? ifa->ifa_name : "";
    d.flags = static_cast<uint32_t>(ifa->ifa_flags);
    out.push_back(d);
  }
  freeifaddrs(list);
}

void GetIpv4Addresses(std::list<InterfaceDescription>& out, unsigned int filter) {
  SolGetAddrs(out, filter, AF_INET);
}

void GetIpv6Addresses(std::list<InterfaceDescription>& out, unsigned int filter) {
  SolGetAddrs(out, filter, AF_INET6);
}

void GetIpAddresses(std::list<InterfaceDescription>& out, unsigned int filter, bool ipv6) {
  GetIpv4Addresses(out, filter);
  if (ipv6) GetIpv6Addresses(out, filter);
}

bool IsNetUp() {
  std::list<InterfaceDescription> l;
  GetIpAddresses(l, IF_FILTER_RUNNING, false);
  return !l.empty();
}

}  // namespace zolt
