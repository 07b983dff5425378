#include "zolt/subnet.h"

#include <arpa/inet.h>

#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace zolt {

Subnet::Subnet(const std::string& text) : text_(text) {
  std::list<std::string> pieces;
  split(text, "/", pieces);
  if (pieces.size() != 2) {
    ZOLT_THROW(InvalidArgumentException, 0, "Expected subnet %s to be in form nn.nn.nn.nn/mm",
               text.c_str());
  }
  struct in_addr addr;
  if (inet_aton(pieces.front().c_str(), &addr) == 0) {
    ZOLT_THROW(InvalidArgumentException, 0,
               "Expected subnet network component %s to be in form nn.nn.nn.nn",
               pieces.front().c_str());
  }
  address_ = ntohl(addr.s_addr);
  bits_ = atoi(pieces.back());
  if (bits_ < 0 || bits_ > 32) {
    ZOLT_THROW(InvalidArgumentException, 0, "Subnet bits masked value of %d is out of range",
               bits_);
  }
  for (int i = 0; i < bits_; ++i) m_mask = (m_mask >> 1) | 0x80000000u;
  m_network = address_ & m_mask;
}

int Subnet::Contains(uint32_t address) const {
  ZOLT_LOGN("zolt.subnet", Logger::DEBUG, "address = %x, m_mask = %x, m_network = %x", address,
            m_mask, m_network);
  return (address & m_mask) == m_network ? bits_ : 0;
}

int SubnetList::Contains(uint32_t address) const {
  for (const auto& s : *this) {
    int bits = s->Contains(address);
    if (bits > 0) return bits;
  }
  return 0;
}

std::string SubnetList::ToString() const {
  std::list<std::string> texts;
  for (const auto& s : *this) texts.push_back(s->ToString());
  return StringListToFormattedString(texts);
}

}  // namespace zolt
