// Site matching, addresses and the DNS update's commands, without a domain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libulmo/dns/dns_update.h"
#include "platform/libulmo/dns/host_address.h"
#include "platform/libulmo/dns/site.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::IpAddress;
using torvic::IpSubnet;
using torvic::SiteSubnet;

IpAddress Ip(const std::string& text) {
  IpAddress a;
  EXPECT_TRUE(IpAddress::parse(text, &a)) << text;
  return a;
}

SiteSubnet Subnet(const std::string& text, const std::string& site) {
  SiteSubnet s;
  EXPECT_TRUE(IpSubnet::parse(text, &s.subnet)) << text;
  s.site = site;
  return s;
}

TEST(IpSubnet, ParsesAndMatchesBothFamilies) {
  struct Case {
    const char* subnet;
    const char* address;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.200.1.2", true},      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.255", true}, {"192.168.1.0/24", "192.168.2.1", false},
      {"172.16.0.0/12", "172.31.255.1", true},  {"172.16.0.0/12", "172.32.0.1", false},
      {"10.1.2.3/32", "10.1.2.3", true},        {"10.1.2.3/32", "10.1.2.4", false},
      {"0.0.0.0/0", "203.0.113.9", true},       {"10.1.2.99/24", "10.1.2.7", true},  // host bits
      {"2001:db8::/32", "2001:db8:1::5", true}, {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/32", "10.0.0.1", false},     {"10.0.0.0/8", "::ffff:10.0.0.1", false},
  };
  for (const Case& c : cases) {
    IpSubnet s;
    ASSERT_TRUE(IpSubnet::parse(c.subnet, &s)) << c.subnet;
    EXPECT_EQ(c.inside, s.contains(Ip(c.address))) << c.subnet << " " << c.address;
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "2001:db8::/129", "10.0.0/8",
                          "10.0.0.0/8x", "/8", "10.0.0.0/-1", "10.0.0.0/0008", "host/8", ""}) {
    IpSubnet s;
    EXPECT_FALSE(IpSubnet::parse(bad, &s)) << bad;
  }
}

TEST(Site, LongestSubnetOfTheFirstMatchingAddressWins) {
  std::vector<SiteSubnet> subnets = {Subnet("10.0.0.0/8", "Wide"), Subnet("10.1.0.0/16", "Narrow"),
                                     Subnet("192.0.2.0/24", "Lab"),
                                     Subnet("2001:db8::/32", "Six")};
  EXPECT_EQ("Narrow", torvic::MatchSite({Ip("10.1.2.3")}, subnets));
  EXPECT_EQ("Wide", torvic::MatchSite({Ip("10.2.2.3")}, subnets));
  // The address towards the controller comes first and decides.
  EXPECT_EQ("Lab", torvic::MatchSite({Ip("192.0.2.8"), Ip("10.1.2.3")}, subnets));
  EXPECT_EQ("Wide", torvic::MatchSite({Ip("198.51.100.1"), Ip("10.9.9.9")}, subnets));
  EXPECT_EQ("Six", torvic::MatchSite({Ip("2001:db8::1")}, subnets));
  EXPECT_EQ("", torvic::MatchSite({Ip("198.51.100.1")}, subnets));
  EXPECT_EQ("", torvic::MatchSite({}, subnets));
}

TEST(Site, SiteNameComesFromTheRdnBeforeSites) {
  EXPECT_EQ("Default-First-Site-Name",
            torvic::SiteFromDn("CN=DC1,CN=Servers,CN=Default-First-Site-Name,CN=Sites,"
                               "CN=Configuration,DC=example,DC=test"));
  EXPECT_EQ("Branch", torvic::SiteFromDn("CN=Branch,CN=Sites,CN=Configuration,DC=x"));
  EXPECT_EQ("Comma, Inc", torvic::SiteFromDn("cn=Comma\\, Inc,cn=sites,cn=Configuration,DC=x"));
  EXPECT_EQ("Hex,Site", torvic::SiteFromDn("CN=Hex\\2CSite,CN=Sites,CN=Configuration,DC=x"));
  EXPECT_EQ("", torvic::SiteFromDn("CN=Sites,CN=Configuration,DC=x"));
  EXPECT_EQ("", torvic::SiteFromDn("CN=DC1,OU=Domain Controllers,DC=example,DC=test"));
  EXPECT_EQ("", torvic::SiteFromDn(""));
}

torvic::ADObject Entry(const std::vector<std::pair<std::string, std::string>>& attrs) {
  torvic::ADObject o("entry");
  for (const auto& kv : attrs) o[kv.first] = kv.second;
  return o;
}

TEST(Site, LookupReadsSubnetsAndFallsBackToTheControllersSite) {
  const std::string config = "CN=Configuration,DC=example,DC=test";
  std::vector<std::string> bases;
  bool haveContainer = true;
  torvic::DirectorySearch search = [&](const std::string& base, int scope, const std::string&,
                                       const std::vector<std::string>&) {
    bases.push_back(base + "|" + std::to_string(scope));
    if (base.empty()) {
      return std::vector<torvic::ADObject>{
          Entry({{"configurationNamingContext", config},
                 {"serverName", "CN=DC1,CN=Servers,CN=Home,CN=Sites," + config}})};
    }
    if (!haveContainer) {
      throw LDAPNoSuchObjectException(32, "No such object", __FILE__, __LINE__,
                                      "LDAPNoSuchObjectException");
    }
    return std::vector<torvic::ADObject>{
        Entry({{"cn", "10.0.0.0/8"}, {"siteObject", "CN=Branch,CN=Sites," + config}}),
        Entry({{"cn", "not a subnet"}, {"siteObject", "CN=Bad,CN=Sites," + config}}),
        Entry({{"cn", "192.0.2.0/24"}})};  // no site: ignored
  };
  EXPECT_EQ("Branch", torvic::LookupSite(search, {Ip("10.3.4.5")}));
  EXPECT_EQ((std::vector<std::string>{"|0", "CN=Subnets,CN=Sites," + config + "|1"}), bases);
  EXPECT_EQ("Home", torvic::LookupSite(search, {Ip("192.0.2.1")}));
  EXPECT_EQ("Home", torvic::LookupSite(search, {}));
  haveContainer = false;
  EXPECT_EQ("Home", torvic::LookupSite(search, {Ip("10.3.4.5")}));
}

TEST(IpAddress, TextAndReverseNames) {
  EXPECT_EQ("1.0.0.127.in-addr.arpa", Ip("127.0.0.1").reverseName());
  EXPECT_EQ("4.3.2.10.in-addr.arpa", Ip("10.2.3.4").reverseName());
  EXPECT_EQ("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
            Ip("2001:db8::1").reverseName());
  EXPECT_EQ("2001:db8::1", Ip("2001:0db8:0::1").toString());
  EXPECT_TRUE(Ip("127.0.0.5").isLoopback());
  EXPECT_TRUE(Ip("::1").isLoopback());
  EXPECT_FALSE(Ip("10.0.0.1").isLoopback());
  IpAddress a;
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "host", "1.2.3.4\nsend"})
    EXPECT_FALSE(IpAddress::parse(bad, &a)) << bad;
}

TEST(IpAddress, RouteTowardsLoopbackAndUnknownNames) {
  IpAddress a;
  ASSERT_TRUE(torvic::LocalAddressTowards("127.0.0.1", &a));
  EXPECT_EQ("127.0.0.1", a.toString());
  std::string why;
  EXPECT_FALSE(torvic::LocalAddressTowards("no-such-host.invalid", &a, &why));
  EXPECT_NE(std::string::npos, why.find("no-such-host.invalid")) << why;
  for (const IpAddress& i : torvic::InterfaceAddresses()) EXPECT_FALSE(i.isLoopback());
}

TEST(DnsUpdate, HostNamesThatMayReachTheUpdate) {
  for (const char* good : {"testhost.example.test", "testhost.example.test.", "a", "x-1.y2.z",
                           "A23456789012345678901234567890123456789012345678901234567890123.b"})
    EXPECT_TRUE(torvic::IsDnsHostName(good)) << good;
  for (const char* bad :
       {"", ".", "a..b", ".a", "-a.b", "a-.b", "a b.c", "a\nsend", "a;b", "a_b.c", "a/b", "a..",
        "A234567890123456789012345678901234567890123456789012345678901234.b"})
    EXPECT_FALSE(torvic::IsDnsHostName(bad)) << bad;
  EXPECT_FALSE(torvic::IsDnsHostName(std::string(254, 'a')));
}

TEST(DnsUpdate, CommandsReplaceTheAddressAndPointerRecords) {
  torvic::DnsRegistration r;
  r.fqdn = "TestHost.Example.Test";
  r.address = Ip("10.2.3.4");
  r.realm = "EXAMPLE.TEST";
  EXPECT_EQ("realm EXAMPLE.TEST\n"
            "zone example.test.\n"
            "update delete testhost.example.test. A\n"
            "update add testhost.example.test. 1200 A 10.2.3.4\n"
            "send\n",
            torvic::NsupdateCommands(r, "example.test", ""));
  r.address = Ip("2001:db8::7");
  r.ttl = 60;
  std::string six = torvic::NsupdateCommands(r, "example.test.", "8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_NE(std::string::npos, six.find("update add testhost.example.test. 60 AAAA 2001:db8::7\n"));
  EXPECT_NE(std::string::npos, six.find("zone 8.b.d.0.1.0.0.2.ip6.arpa.\n"));
  EXPECT_NE(std::string::npos, six.find("update add " + r.address.reverseName() +
                                        ". 60 PTR testhost.example.test.\nsend\n"));
}

TEST(DnsUpdate, UnsafeNamesAreRefusedBeforeAnythingRuns) {
  torvic::DnsRegistration r;
  r.address = Ip("10.2.3.4");
  r.realm = "EXAMPLE.TEST";
  r.fqdn = "evil.example.test\nupdate delete example.test. SOA";
  try {
    torvic::UpdateDnsRecords(r);
    FAIL() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(BE_INVALID_HOST_NAME, e.rc());
  }
  r.fqdn = "good.example.test";
  r.realm = "EXAMPLE.TEST\nsend";
  EXPECT_THROW(torvic::UpdateDnsRecords(r), BaseException);
  r.realm = "EXAMPLE.TEST";
  r.address = IpAddress();
  EXPECT_THROW(torvic::UpdateDnsRecords(r), BaseException);
}

}  // namespace
