// The host's network interfaces with their addresses.
#ifndef OSTREL_ZOLT_GETIP_H
#define OSTREL_ZOLT_GETIP_H

#include <stdint.h>

#include <list>
#include <string>

#include "zolt/inet.h"

namespace zolt {

struct InterfaceDescription {
  std::string name;     // as the system lists it ("eth0", "eth0:1")
  uint32_t flags = 0;   // low 32 bits of the interface flags
  uint64_t ipAddress = 0;  // IPv4 address field (network order); 0 for IPv6
  SockaddrAny sockAddr;
};

// Filter bits: 1 interface up, 2 interface running; 0 selects every interface.
enum : unsigned int { IF_FILTER_UP = 1, IF_FILTER_RUNNING = 2 };
unsigned int ConvertFlags(unsigned int filter);

// Append the non-loopback interfaces with an address that pass the filter (an
// interface passes when any requested state holds), in the system's order.
void GetIpv4Addresses(std::list<InterfaceDescription>& out, unsigned int filter);
void GetIpv6Addresses(std::list<InterfaceDescription>& out, unsigned int filter);
void GetIpAddresses(std::list<InterfaceDescription>& out, unsigned int filter, bool ipv6);
void SolGetAddrs(std::list<InterfaceDescription>& out, unsigned int filter, int family);
// Some non-loopback IPv4 interface with an address is running.
bool IsNetUp();

}  // namespace zolt

#endif
