#include "zolt/dns_state.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "zolt/clock.h"

namespace {

time_t gNow = 100000;
int gCalls = 0;

// A resolver that takes 11 seconds and then fails.
int SlowFailure(const char*, const struct addrinfo*, struct addrinfo**) {
  ++gCalls;
  gNow += 11;
  return EAI_AGAIN;
}

class DnsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 100000;
    gCalls = 0;
    zolt::SetClock([] { return gNow; });
    SetDNSCacheAgeLimit(300, 60);
    DNSUp(true);
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    SetDNSResolver(nullptr);
    DNSUp(true);
  }
  int Lookup() {
    struct hostent he;
    char buf[1024];
    int err = 0;
    torvic_gethostbyname_r("slow.example.test", &he, buf, sizeof buf, &err);
    return err;
  }
};

TEST_F(DnsStateTest, SlowFailureClosesDnsForOrdinaryThreads) {
  SetDNSResolver(SlowFailure);
  EXPECT_EQ(Lookup(), TRY_AGAIN);
  EXPECT_EQ(gCalls, 1);
  EXPECT_FALSE(IsDNSUp());
  EXPECT_EQ(Lookup(), TRY_AGAIN);
  EXPECT_EQ(gCalls, 1);  // refused without asking
  gNow += 300;
  EXPECT_FALSE(IsDNSUp());
  gNow += 1;
  EXPECT_TRUE(IsDNSUp());
}

TEST_F(DnsStateTest, QuickFailureKeepsDnsUp) {
  SetDNSResolver([](const char*, const struct addrinfo*, struct addrinfo**) {
    return EAI_NONAME;
  });
  EXPECT_EQ(Lookup(), HOST_NOT_FOUND);
  EXPECT_TRUE(IsDNSUp());
}

int gNextError = 0;
int FailWith(const char*, const struct addrinfo*, struct addrinfo**) { return gNextError; }

TEST_F(DnsStateTest, ResolverErrorsMapToHostErrors) {
  SetDNSResolver(FailWith);
  struct Case {
    int eai, herr;
  } cases[] = {{EAI_AGAIN, TRY_AGAIN},     {EAI_NODATA, NO_DATA}, {EAI_NONAME, HOST_NOT_FOUND},
               {EAI_SYSTEM, NETDB_INTERNAL}, {EAI_FAIL, NO_RECOVERY}, {EAI_MEMORY, NO_RECOVERY}};
  for (const auto& c : cases) {
    gNextError = c.eai;
    EXPECT_EQ(Lookup(), c.herr) << c.eai;
    EXPECT_TRUE(IsDNSUp());  // a quick failure keeps DNS up
  }
}

TEST_F(DnsStateTest, MarkedThreadIsToldUpSooner) {
  SetDNSResolver(SlowFailure);
  Lookup();
  gNow += 61;
  bool other = true;
  std::thread([&] { other = IsDNSUp(); }).join();
  EXPECT_FALSE(other);
  std::thread([] {
    SetDNSAlwaysUpThread();
    EXPECT_TRUE(IsDNSUp());
  }).join();
  EXPECT_FALSE(IsDNSUp());  // the stored state did not change
}

TEST_F(DnsStateTest, ClockGoingBackResetsState) {
  SetDNSResolver(SlowFailure);
  Lookup();
  EXPECT_FALSE(IsDNSUp());
  gNow -= 100;
  EXPECT_TRUE(IsDNSUp());
}

TEST_F(DnsStateTest, RealLookupListsEachAddressOnce) {
  zolt::SetClock(nullptr);
  struct hostent he;
  alignas(8) char buf[1024];
  int err = -7;
  // getaddrinfo answers localhost once per socket type: the same address thrice.
  struct hostent* h = torvic_gethostbyname_r("localhost", &he, buf, sizeof buf, &err);
  ASSERT_NE(h, nullptr) << err;
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(h->h_aliases, nullptr);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  EXPECT_EQ(h->h_addr_list[1], nullptr);
  EXPECT_GE(reinterpret_cast<char*>(h->h_addr_list), buf);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->h_addr_list) % 8, 0u);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");

  errno = 0;
  EXPECT_EQ(torvic_gethostbyname_r("localhost", &he, buf, 12, &err), nullptr);
  EXPECT_EQ(err, NETDB_INTERNAL);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(IsDNSUp());
}

}  // namespace
