// IPv4 subnets written "nn.nn.nn.nn/mm" and ordered lists of them.
// Addresses are 32-bit numbers whose most significant byte is the first
// octet (10.1.2.3 is 0x0A010203).
#ifndef OSTREL_ZOLT_SUBNET_H
#define OSTREL_ZOLT_SUBNET_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>

namespace zolt {

class Subnet {
 public:
  // Throws InvalidArgumentException unless the text is an address that
  // inet_aton reads, "/" and a prefix length of 0 to 32.
  explicit Subnet(const std::string& text);

  // The prefix length when `address` is in the subnet, else 0 (so a /0
  // subnet holds nothing that counts).
  int Contains(uint32_t address) const;
  const std::string& ToString() const { return text_; }

  uint32_t mask() const { return m_mask; }
  uint32_t network() const { return m_network; }

 private:
  std::string text_;
  uint32_t address_ = 0;
  int32_t bits_ = 0;
  uint32_t m_mask = 0;
  uint32_t m_network = 0;
};

class SubnetList : public std::list<std::shared_ptr<Subnet>> {
 public:
  // The first positive Contains in list order (not the longest); 0 for none.
  int Contains(uint32_t address) const;
  // "(a,b)" of the subnets' texts; "()" when empty.
  std::string ToString() const;
};

}  // namespace zolt

#endif
