// The host's interface addresses (getifaddrs).
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_IP_ADDRESSES_H
#define OSTREL_PLATFORM_LIBULMO_DNS_IP_ADDRESSES_H

#include <stdint.h>

#include <list>
#include <string>

namespace torvic {

struct InterfaceDescription {
  std::string name;
  // IPv4 address, network byte order.
  uint32_t address = 0;
  bool up = false;
};

// The IPv4 addresses of the host's interfaces, in the order the system
// lists them. `kind` 1 asks for IPv4 (the only kind kept); `upOnly` skips
// interfaces that are down. False when the list cannot be read.
bool GetIpAddresses(std::list<InterfaceDescription>& out, unsigned int kind, bool upOnly);

}  // namespace torvic

#endif
