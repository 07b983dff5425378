// Socket addresses of either family, and their texts and host names.
#ifndef OSTREL_ZOLT_INET_H
#define OSTREL_ZOLT_INET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace zolt {

// An IPv4 or IPv6 socket address; family 0 means none.
class SockaddrAny {
 public:
  SockaddrAny() { clear(); }
  void clear();

  SockaddrAny& operator=(const sockaddr& sa);
  SockaddrAny& operator=(const sockaddr_in& sin);
  SockaddrAny& operator=(const sockaddr_in6& sin6);
  SockaddrAny& operator=(const in_addr& a);
  SockaddrAny& operator=(const unsigned int& a);  // the address field, network order
  SockaddrAny& operator=(const in6_addr& a);

  int family() const { return u_.sa.sa_family; }
  void family(int f) { u_.sa.sa_family = static_cast<sa_family_t>(f); }
  // The port as stored (network byte order).
  unsigned short port() const;
  void port(unsigned short p);

  sockaddr_in* as_sockaddr_in() { return &u_.in4; }
  const sockaddr_in* as_const_sockaddr_in() const { return &u_.in4; }
  sockaddr_in6* as_sockaddr_in6() { return &u_.in6; }
  const sockaddr_in6* as_const_sockaddr_in6() const { return &u_.in6; }
  in_addr* as_in_addr() { return &u_.in4.sin_addr; }
  const in_addr* as_const_in_addr() const { return &u_.in4.sin_addr; }
  in6_addr* as_in6_addr() { return &u_.in6.sin6_addr; }
  const in6_addr* as_const_in6_addr() const { return &u_.in6.sin6_addr; }
  // The IPv4 field for families IPv4 and 0, else the IPv6 field.
  void* as_addr();
  const void* as_const_addr() const;

  // 32, 128 or 0 bits.
  int size() const;
  bool is_zero() const;
  bool is_addr_equal(const SockaddrAny& other) const;
  // Writes this address cut to `bits` leading bits into out's address field
  // (chosen by out's family).
  void mask(unsigned long bits, SockaddrAny& out) const;
  bool masked_compare(unsigned long bits, const SockaddrAny& other) const;
  void check_family() const {}

 private:
  bool internal_is_zero() const;

  union {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
  } u_;
};

std::string AddrToString(const SockaddrAny& a);
std::string AddrToString(int family, const void* addr);
// The official name from the lookup by address; empty when it fails.
std::string AddrToHostName(const SockaddrAny& a);
std::string toString(const unsigned int* addr);
std::string toString(const in_addr& addr);
std::string toString(const unsigned int& addr);
std::string InetNToA(unsigned long addr);
std::string ipToString(sockaddr_in* sin);
std::string ipToName(sockaddr_in* sin);

}  // namespace zolt

#endif
