#include "subnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

namespace {

size_t Slash(const std::string& text) {
  size_t at = text.find('/');
  if (at == std::string::npos) throw std::invalid_argument("Expected '/' in '" + text + "'");
  return at;
}

}  // namespace

std::string AddressText(unsigned int address) {
  struct in_addr in;
  in.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &in, buf, sizeof buf);
  return buf;
}

Subnet::Subnet(unsigned int address, unsigned int mask) {
  if (!ValidateMask(mask)) throw std::invalid_argument("malformed mask");
  m_mask = mask;
  m_network = address & mask;
}

Subnet::Subnet(const std::string& text) : Subnet(GetAddr(text), GetMask(text)) {}

unsigned int Subnet::GetAddr(const std::string& text) { return MakeAddr(text.substr(0, Slash(text))); }

unsigned int Subnet::GetMask(const std::string& text) { return MakeAddr(text.substr(Slash(text) + 1)); }

unsigned int Subnet::MakeAddr(const std::string& text) { return MakeAddr(text.c_str()); }

unsigned int Subnet::MakeAddr(const char* text) {
  struct in_addr in;
  if (text == nullptr || inet_aton(text, &in) == 0)
    throw std::invalid_argument(text == nullptr ? "" : text);
  return ntohl(in.s_addr);
}

bool Subnet::ValidateMask(unsigned int mask) {
  if (mask == 0 || mask == 0xffffffffu) return true;
  while ((mask & 1u) == 0) mask = (mask >> 1) | 0x80000000u;
  return mask == 0xffffffffu;
}

std::string Subnet::toString() const { return AddressText(m_network) + "/" + AddressText(m_mask); }
