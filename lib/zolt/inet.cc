#include "zolt/inet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "zolt/log.h"

namespace zolt {

void SockaddrAny::clear() { memset(&u_, 0, sizeof u_); }

SockaddrAny& SockaddrAny::operator=(const sockaddr& sa) {
  clear();
  if (sa.sa_family == AF_INET) memcpy(&u_.in4, &sa, sizeof u_.in4);
  else if (sa.sa_family == AF_INET6) memcpy(&u_.in6, &sa, sizeof u_.in6);
  return *this;
}

SockaddrAny& SockaddrAny::operator=(const sockaddr_in& sin) {
  clear();
  u_.in4 = sin;
  return *this;
}

SockaddrAny& SockaddrAny::operator=(const sockaddr_in6& sin6) {
  clear();
  u_.in6 = sin6;
  return *this;
}

SockaddrAny& SockaddrAny::operator=(const in_addr& a) {
  clear();
  u_.in4.sin_family = AF_INET;
  u_.in4.sin_addr = a;
  return *this;
}

SockaddrAny& SockaddrAny::operator=(const unsigned int& a) {
  in_addr ia;
  ia.s_addr = a;
  return *this = ia;
}

SockaddrAny& SockaddrAny::operator=(const in6_addr& a) {
  clear();
  u_.in6.sin6_family = AF_INET6;
  u_.in6.sin6_addr = a;
  return *this;
}

unsigned short SockaddrAny::port() const {
  return family() == AF_INET ? u_.in4.sin_port : u_.in6.sin6_port;
}

void SockaddrAny::port(unsigned short p) {
  if (family() == AF_INET) u_.in4.sin_port = p;
  else u_.in6.sin6_port = p;
}

void* SockaddrAny::as_addr() {
  return (family() == AF_INET || family() == 0) ? static_cast<void*>(&u_.in4.sin_addr)
                                                 : static_cast<void*>(&u_.in6.sin6_addr);
}

const void* SockaddrAny::as_const_addr() const {
  return (family() == AF_INET || family() == 0) ? static_cast<const void*>(&u_.in4.sin_addr)
                                                 : static_cast<const void*>(&u_.in6.sin6_addr);
}

int SockaddrAny::size() const {
  return family() == AF_INET ? 32 : family() == AF_INET6 ? 128 : 0;
}

bool SockaddrAny::internal_is_zero() const {
  if (family() == AF_INET) return u_.in4.sin_addr.s_addr == 0;
  static const unsigned char zero[16] = {0};
  return memcmp(&u_.in6.sin6_addr, zero, 16) == 0;
}

bool SockaddrAny::is_zero() const { return family() == 0 || internal_is_zero(); }

bool SockaddrAny::is_addr_equal(const SockaddrAny& other) const {
  if (family() != other.family()) return false;
  return memcmp(as_const_addr(), other.as_const_addr(), static_cast<size_t>(size() / 8)) == 0;
}

void SockaddrAny::mask(unsigned long bits, SockaddrAny& out) const {
  const size_t n = static_cast<size_t>(size() / 8);
  // The destination field holds at most 16 bytes (4 for IPv4 or family 0).
  const size_t room = (out.family() == AF_INET || out.family() == 0) ? 4 : 16;
  const size_t copy = n < room ? n : room;
  unsigned char* dst = static_cast<unsigned char*>(out.as_addr());
  memcpy(dst, as_const_addr(), copy);
  if (bits / 8 < copy) {
    size_t i = bits / 8;
    dst[i] &= static_cast<unsigned char>((0xff00 >> (bits % 8)) & 0xff);
    for (++i; i < copy; ++i) dst[i] = 0;
  }
}

bool SockaddrAny::masked_compare(unsigned long bits, const SockaddrAny& other) const {
  SockaddrAny a, b;
  a.family(family());
  b.family(family());
  mask(bits, a);
  other.mask(bits, b);
  return a.is_addr_equal(b);
}

std::string AddrToString(int family, const void* addr) {
  char buf[46];
  if ((family != AF_INET && family != AF_INET6) || addr == nullptr ||
      inet_ntop(family, addr, buf, sizeof buf) == nullptr) {
    return "0.0.0.0";
  }
  return buf;
}

std::string AddrToString(const SockaddrAny& a) { return AddrToString(a.family(), a.as_const_addr()); }

std::string AddrToHostName(const SockaddrAny& a) {
  if (a.size() == 0) return std::string();
  char host[NI_MAXHOST];
  sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (a.family() == AF_INET) {
    memcpy(&ss, a.as_const_sockaddr_in(), sizeof(sockaddr_in));
    len = sizeof(sockaddr_in);
  } else {
    memcpy(&ss, a.as_const_sockaddr_in6(), sizeof(sockaddr_in6));
    len = sizeof(sockaddr_in6);
  }
  // The reentrant form of the lookup by address; a name is required.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return std::string();
  }
  return host;
}

std::string toString(const unsigned int* addr) {
  char buf[16];
  if (addr == nullptr || inet_ntop(AF_INET, addr, buf, sizeof buf) == nullptr) return std::string();
  return buf;
}

std::string toString(const in_addr& addr) { return toString(&addr.s_addr); }

std::string toString(const unsigned int& addr) { return toString(&addr); }

std::string InetNToA(unsigned long addr) {
  unsigned int a = static_cast<unsigned int>(addr & 0xffffffffUL);
  return toString(&a);
}

std::string ipToString(sockaddr_in* sin) {
  if (sin == nullptr) return std::string();
  char buf[50];
  if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) == nullptr) {
    ZOLT_LOGN("util.inet", Logger::DEBUG, "inet_ntop failed errno=%d", errno);
    return std::string();
  }
  return buf;
}

std::string ipToName(sockaddr_in* sin) {
  if (sin == nullptr || sin->sin_family != AF_INET) return std::string();
  SockaddrAny a;
  a = *sin;
  return AddrToHostName(a);
}

}  // namespace zolt
