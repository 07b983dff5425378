#include "platform/libulmo/dns/host_address.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "mirx/hex_codec.h"

namespace torvic {

namespace {

bool FromSockaddr(const struct sockaddr* sa, IpAddress* out) {
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) {
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(sa);
    out->family = AF_INET;
    memset(out->bytes, 0, sizeof out->bytes);
    memcpy(out->bytes, &in->sin_addr, 4);
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
    out->family = AF_INET6;
    memcpy(out->bytes, &in6->sin6_addr, 16);
    return true;
  }
  return false;
}

bool IsLinkLocal(const IpAddress& a) {
  if (a.family == AF_INET) return a.bytes[0] == 169 && a.bytes[1] == 254;
  return a.family == AF_INET6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

}  // namespace

bool IpAddress::isLoopback() const {
  if (family == AF_INET) return bytes[0] == 127;
  if (family != AF_INET6) return false;
  static const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return memcmp(bytes, kLoop6, 16) == 0;
}

bool IpAddress::operator==(const IpAddress& o) const {
  return family == o.family && memcmp(bytes, o.bytes, size()) == 0;
}

std::string IpAddress::toString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (size() == 0 || inet_ntop(family, bytes, buf, sizeof buf) == nullptr) return std::string();
  return buf;
}

bool IpAddress::parse(const std::string& text, IpAddress* out) {
  IpAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
  } else {
    return false;
  }
  *out = a;
  return true;
}

std::string IpAddress::reverseName() const {
  std::string out;
  if (family == AF_INET) {
    for (int i = 3; i >= 0; --i) out += std::to_string(bytes[i]) + ".";
    return out + "in-addr.arpa";
  }
  if (family != AF_INET6) return out;
  // Nibbles from the last one up: the low digit of each byte first.
  for (int i = 15; i >= 0; --i) {
    char hex[2];
    HexEncode(&bytes[i], 1, hex);
    out += hex[1];
    out += '.';
    out += hex[0];
    out += '.';
  }
  return out + "ip6.arpa";
}

bool LocalAddressTowards(const std::string& host, IpAddress* out, std::string* why) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), "389", &hints, &res);
  if (rc != 0) {
    if (why != nullptr) *why = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  bool found = false;
  std::string reason = "no route to " + host;
  for (struct addrinfo* ai = res; ai != nullptr && !found; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    // Connecting a datagram socket only picks the route and source address.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &len) == 0) {
      found = FromSockaddr(reinterpret_cast<struct sockaddr*>(&local), out);
    } else {
      reason = "no route to " + host + ": " + strerror(errno);
    }
    close(fd);
  }
  freeaddrinfo(res);
  if (!found && why != nullptr) *why = reason;
  return found;
}

std::vector<IpAddress> InterfaceAddresses() {
  std::vector<IpAddress> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    IpAddress a;
    if (!FromSockaddr(it->ifa_addr, &a) || a.isLoopback() || IsLinkLocal(a)) continue;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

bool TcpReachable(const std::string& host, int port, int timeout, std::string* why) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) {
    *why = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  bool open = false;
  *why = "no address for " + host;
  for (struct addrinfo* ai = res; ai != nullptr && !open; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int err = 0;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int r;
        do {
          r = poll(&p, 1, timeout > 0 ? timeout * 1000 : 0);
        } while (r < 0 && errno == EINTR);
        socklen_t len = sizeof err;
        if (r == 0) {
          err = ETIMEDOUT;
        } else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = errno;
        }
      }
    }
    // A connection to a free local port in the ephemeral range can meet
    // itself (simultaneous open): that is nobody answering.
    if (err == 0) {
      struct sockaddr_storage self, peer;
      socklen_t sl = sizeof self, pl = sizeof peer;
      if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&self), &sl) == 0 &&
          getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &pl) == 0 && sl == pl &&
          memcmp(&self, &peer, sl) == 0) {
        err = ECONNREFUSED;
      }
    }
    // Reset rather than close: a probe leaves no connection waiting on
    // either side.
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    open = err == 0;
    if (!open) *why = "cannot connect to " + host + ":" + std::to_string(port) + ": " + strerror(err);
  }
  freeaddrinfo(res);
  return open;
}

std::vector<IpAddress> HostAddresses(const std::string& dcHost) {
  std::vector<IpAddress> out;
  IpAddress towards;
  if (!dcHost.empty() && LocalAddressTowards(dcHost, &towards)) out.push_back(towards);
  for (const IpAddress& a : InterfaceAddresses()) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

}  // namespace torvic
