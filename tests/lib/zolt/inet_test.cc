#include "zolt/inet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "zolt/getip.h"

namespace {

using zolt::SockaddrAny;

SockaddrAny V4(const char* text, unsigned short port = 0) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, text, &sin.sin_addr);
  SockaddrAny a;
  a = sin;
  return a;
}

SockaddrAny V6(const char* text) {
  in6_addr a6;
  inet_pton(AF_INET6, text, &a6);
  SockaddrAny a;
  a = a6;
  return a;
}

TEST(SockaddrTest, TextsAndTests) {
  SockaddrAny none;
  EXPECT_EQ(none.family(), 0);
  EXPECT_EQ(zolt::AddrToString(none), "0.0.0.0");
  EXPECT_EQ(zolt::AddrToString(V6("::1")), "::1");
  EXPECT_EQ(zolt::AddrToString(V4("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(zolt::InetNToA(0), "0.0.0.0");
  EXPECT_EQ(zolt::InetNToA(0x0100007fUL | (1ULL << 40)), "127.0.0.1");
  EXPECT_EQ(zolt::toString(*V4("1.2.3.4").as_const_in_addr()), "1.2.3.4");
  EXPECT_EQ(zolt::ipToString(nullptr), "");
  EXPECT_EQ(zolt::ipToName(nullptr), "");
  EXPECT_EQ(zolt::ipToString(V4("9.8.7.6").as_sockaddr_in()), "9.8.7.6");
  EXPECT_EQ(zolt::AddrToHostName(V4("127.0.0.1")), "localhost");
  EXPECT_EQ(zolt::AddrToHostName(none), "");

  EXPECT_TRUE(none.is_zero());
  EXPECT_TRUE(V4("0.0.0.0").is_zero());
  EXPECT_TRUE(V6("::").is_zero());
  EXPECT_FALSE(V4("127.0.0.1").is_zero());
  EXPECT_EQ(V4("1.1.1.1").size(), 32);
  EXPECT_EQ(V6("::1").size(), 128);

  EXPECT_TRUE(V4("10.1.2.3", 1).is_addr_equal(V4("10.1.2.3", 2)));
  EXPECT_FALSE(V4("10.1.2.3").is_addr_equal(V6("::1")));
  EXPECT_TRUE(SockaddrAny().is_addr_equal(SockaddrAny()));
  SockaddrAny p = V4("1.2.3.4", 80);
  EXPECT_EQ(p.port(), htons(80));
  p.port(htons(81));
  EXPECT_EQ(ntohs(p.as_const_sockaddr_in()->sin_port), 81);
}

TEST(SockaddrTest, Assignment) {
  sockaddr_in6 s6{};
  s6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fd00::5", &s6.sin6_addr);
  SockaddrAny a;
  a = *reinterpret_cast<const sockaddr*>(&s6);
  EXPECT_EQ(a.family(), AF_INET6);
  EXPECT_EQ(zolt::AddrToString(a), "fd00::5");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  a = other;
  EXPECT_EQ(a.family(), 0);
  unsigned int raw = htonl(0x0a000001);
  a = raw;
  EXPECT_EQ(zolt::AddrToString(a), "10.0.0.1");
}

TEST(SockaddrTest, Masking) {
  struct Case {
    const char* a;
    const char* b;
    unsigned long bits;
    bool equal;
  } cases[] = {{"10.1.2.3", "10.1.2.200", 24, true},
               {"10.1.2.3", "10.1.3.3", 24, false},
               {"10.1.2.3", "192.168.0.1", 0, true},
               {"10.1.2.3", "10.1.2.4", 32, false},
               {"10.1.2.3", "10.1.2.3", 40, true},
               {"10.1.2.3", "10.1.2.2", 31, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(V4(c.a).masked_compare(c.bits, V4(c.b)), c.equal) << c.a << " " << c.b;
  }
  SockaddrAny out;
  out.family(AF_INET);
  V4("10.1.255.3").mask(20, out);
  EXPECT_EQ(zolt::AddrToString(out), "10.1.240.0");
  EXPECT_TRUE(V6("fd00:1::1").masked_compare(32, V6("fd00:1:ffff::")));
  EXPECT_FALSE(V6("fd00:1::1").masked_compare(48, V6("fd00:1:ffff::")));
}

// Runs `body` in a child inside a new network namespace set up by `setup`
// (shell commands) and returns what the body reports.
std::string InNetNamespace(const std::string& setup,
                           const std::function<std::string()>& body) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0) out = "SKIP";
    else if (system(setup.c_str()) != 0) out = "setup failed";
    else out = body();
    (void)!write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

std::string Describe(unsigned int filter, bool ipv6) {
  std::list<zolt::InterfaceDescription> l;
  zolt::GetIpAddresses(l, filter, ipv6);
  std::ostringstream os;
  for (const auto& d : l) {
    os << d.name << "=" << zolt::AddrToString(d.sockAddr);
    if (d.sockAddr.family() == AF_INET) {
      in_addr a;
      a.s_addr = static_cast<uint32_t>(d.ipAddress);
      os << (zolt::toString(a) == zolt::AddrToString(d.sockAddr) ? "" : "(ip mismatch)");
    }
    os << ";";
  }
  return os.str();
}

TEST(InterfacesTest, OnlyLoopback) {
  std::string got = InNetNamespace("ip link set lo up", [] {
    return Describe(1, false) + "|" + (zolt::IsNetUp() ? "up" : "down");
  });
  if (got == "SKIP") GTEST_SKIP() << "no network namespaces";
  EXPECT_EQ(got, "|down");
}

TEST(InterfacesTest, FiltersAliasesAndFamilies) {
  const std::string setup =
      "echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode && "  // no link-local addresses
      "ip link set lo up && "
      "ip link add veth0 type veth peer name veth1 && "
      "ip addr add 10.1.2.3/24 dev veth0 && "
      "ip addr add 10.1.2.4/24 dev veth0 label veth0:1 && "
      "ip addr add fd00::1/64 dev veth0 nodad && "
      "ip link set veth0 up && ip link set veth1 up && "
      "ip tuntap add tap0 mode tap && ip addr add 10.7.0.1/24 dev tap0 && ip link set tap0 up && "
      "ip link add br9 type bridge && ip link set br9 up";
  std::string got = InNetNamespace(setup, [] {
    return Describe(1, false) + "|" + Describe(2, false) + "|" + Describe(3, true) + "|" +
           (zolt::IsNetUp() ? "up" : "down");
  });
  if (got == "SKIP") GTEST_SKIP() << "no network namespaces";
  // tap0 is up without a carrier (not running); br9 is up without an address.
  EXPECT_EQ(got,
            "veth0=10.1.2.3;veth0:1=10.1.2.4;tap0=10.7.0.1;"
            "|veth0=10.1.2.3;veth0:1=10.1.2.4;"
            "|veth0=10.1.2.3;veth0:1=10.1.2.4;tap0=10.7.0.1;veth0=fd00::1;"
            "|up");
  EXPECT_EQ(zolt::ConvertFlags(3), static_cast<unsigned>(IFF_UP | IFF_RUNNING));
  EXPECT_EQ(zolt::ConvertFlags(4), 0u);
}

}  // namespace
