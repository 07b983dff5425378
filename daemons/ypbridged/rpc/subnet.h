// A network and mask of the secure nets, parsed from "address/mask" (each
// part an IPv4 address as inet_aton reads it), with the membership test.
// Values hold the first number of the dotted form in the most significant
// byte (host order).
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_SUBNET_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_SUBNET_H

#include <stdint.h>

#include <string>

class Subnet {
 public:
  // std::invalid_argument "malformed mask" when the mask is not contiguous.
  Subnet(unsigned int address, unsigned int mask);
  explicit Subnet(const std::string& text);

  // The part before / after the first "/"; std::invalid_argument
  // "Expected '/' in '<text>'" without one.
  static unsigned int GetAddr(const std::string& text);
  static unsigned int GetMask(const std::string& text);
  // std::invalid_argument carrying the text that inet_aton refused.
  static unsigned int MakeAddr(const std::string& text);
  static unsigned int MakeAddr(const char* text);
  static bool ValidateMask(unsigned int mask);

  bool isMember(unsigned int address) const { return (address & m_mask) == m_network; }
  std::string toString() const;
  unsigned int network() const { return m_network; }
  unsigned int mask() const { return m_mask; }

 private:
  unsigned int m_network;
  unsigned int m_mask;
};

// The dotted text of a host-order IPv4 address.
std::string AddressText(unsigned int address);

#endif
