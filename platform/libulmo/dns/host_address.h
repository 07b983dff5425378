// The host's own IP addresses, as the domain sees them: the address it uses
// to reach a domain controller (the source address the kernel picks for a
// route to it), and the addresses of its interfaces. Both families.
#ifndef OSTREL_PLATFORM_LIBULMO_HOST_ADDRESS_H
#define OSTREL_PLATFORM_LIBULMO_HOST_ADDRESS_H

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvic {

struct IpAddress {
  int family = AF_UNSPEC;  // AF_INET or AF_INET6
  uint8_t bytes[16] = {};  // network order; 4 used for AF_INET

  size_t size() const { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }
  bool isLoopback() const;
  bool operator==(const IpAddress& o) const;
  // Dotted decimal or the compressed IPv6 form.
  std::string toString() const;
  // False for anything but a plain IPv4 or IPv6 address.
  static bool parse(const std::string& text, IpAddress* out);
  // The owner name of its pointer record: "1.0.0.127.in-addr.arpa" or the
  // nibble form under "ip6.arpa".
  std::string reverseName() const;
};

// The source address of a route to `host` (a name or an address), found
// without sending anything (a connected UDP socket). False when the name does
// not resolve or no route leads there.
bool LocalAddressTowards(const std::string& host, IpAddress* out, std::string* why = nullptr);

// The addresses of the interfaces that are up, without loopback and
// link-local addresses, in the order the system lists them.
std::vector<IpAddress> InterfaceAddresses();

// True when a TCP connection to `host`:`port` opens within `timeout` seconds
// (closed again at once); else false with the reason.
bool TcpReachable(const std::string& host, int port, int timeout, std::string* why);

// The host's addresses for site matching: the one towards `dcHost` first
// (when it can be found), then the interfaces' others.
std::vector<IpAddress> HostAddresses(const std::string& dcHost);

}  // namespace torvic

#endif
