// Parsing of the values the agent reads from settings and the directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/torvic_exception.h"

namespace {

TEST(HostPort, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"dc1.example.test", true, "dc1.example.test", HostPort::NO_PORT},
      {"DC1.Example.TEST:3268", true, "dc1.example.test", 3268},
      {"127.0.0.1:389", true, "127.0.0.1", 389},
      {"[::1]:636", true, "::1", 636},
      {"[::1]", true, "::1", HostPort::NO_PORT},
      {"::1", false, "", 0},  // bare IPv6 needs brackets
      {"", false, "", 0},
      {":389", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12ab", false, "", 0},
      {"host:-1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const Case& c : cases) {
    HostPort hp("untouched", 7);
    EXPECT_EQ(HostPort::parse(c.text, &hp), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hp.getHostname(), c.host) << c.text;
      EXPECT_EQ(hp.getPort(), c.port) << c.text;
    } else {
      EXPECT_EQ(hp.getHostname(), "untouched") << c.text;
    }
  }
  EXPECT_EQ(HostPort("::1", 636).toString(), "[::1]:636");
  EXPECT_EQ(HostPort("Dc1", HostPort::NO_PORT).toString(), "dc1");
  HostPort empty;
  EXPECT_EQ(empty.getHostname(), "");
  EXPECT_EQ(empty.getPort(), HostPort::NO_PORT);
}

TEST(UnixId, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    unsigned value;
  } cases[] = {
      {"0", true, 0},           {"10001", true, 10001},    {"4294967294", true, 4294967294u},
      {"4294967295", false, 0}, {"99999999999", false, 0}, {"-1", false, 0},
      {"", false, 0},           {" 12", false, 0},         {"12a", false, 0},
      {"+5", false, 0},
  };
  for (const Case& c : cases) {
    unsigned v = 12345;
    EXPECT_EQ(torvic::ParseUnixId(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(LdapFilter, EscapesFilterCharacters) {
  EXPECT_EQ(torvic::LdapFilterEscape("alice"), "alice");
  EXPECT_EQ(torvic::LdapFilterEscape("*)(uid=*"), "\\2a\\29\\28uid=\\2a");
  EXPECT_EQ(torvic::LdapFilterEscape("a\\b"), "a\\5cb");
  EXPECT_EQ(torvic::LdapFilterEscape(std::string("a\0b", 3)), "a\\00b");
  // Bytes of UTF-8 names pass as they are.
  EXPECT_EQ(torvic::LdapFilterEscape("J\xc3\xb6rg"), "J\xc3\xb6rg");
}

// One row of a parser's table: the text, whether it parses, and the name
// and number it gives. A refused text leaves both outputs as they were.
struct ParseCase {
  const char* text;
  bool ok;
  const char* name;
  long number;
};

template <class Number>
void CheckParseTable(bool (*parse)(const std::string&, std::string*, Number*),
                     const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    std::string name = "untouched";
    Number number = 42;
    EXPECT_EQ(c.ok, parse(c.text, &name, &number)) << c.text;
    EXPECT_EQ(c.ok ? c.name : "untouched", name) << c.text;
    EXPECT_EQ(c.ok ? c.number : 42, number) << c.text;
  }
}

TEST(LdapUrl, ParseTable) {
  CheckParseTable(torvic::ParseLdapUrl, {
      {"ldap://example.test", true, "example.test", 389},
      {"ldap://dc1.example.test:3268", true, "dc1.example.test", 3268},
      {"ldap://:3268", true, "", 3268},
      {"ldap://", true, "", 389},
      {"example.test", false, "", 0},
      {"", false, "", 0},
      {"http://example.test", false, "", 0},
  });
}

TEST(RangedAttribute, ParseTable) {
  CheckParseTable(torvic::ParseRangedAttribute, {
      {"member;range=0-1499", true, "member", 1499},
      {"member;range=1500-*", true, "member", -1},
      {"member;range=7-7", true, "member", 7},
      {"member", false, "", 0},
      {";range=0-10", false, "", 0},
      {"member;range=", false, "", 0},
      {"member;range=-10", false, "", 0},
      {"member;range=10-5", false, "", 0},
      {"member;range=a-*", false, "", 0},
      {"member;range=0-1x", false, "", 0},
      {"member;range=0-99999999999", false, "", 0},
  });
}

TEST(ServerUnavailable, ClassifiesFailures) {
  EXPECT_TRUE(
      torvic::IsServerUnavailable(LDAPException(-1, "down", __FILE__, __LINE__, "LDAPException")));
  EXPECT_TRUE(
      torvic::IsServerUnavailable(LDAPException(-5, "slow", __FILE__, __LINE__, "LDAPException")));
  EXPECT_FALSE(
      torvic::IsServerUnavailable(LDAPException(32, "none", __FILE__, __LINE__, "LDAPException")));
  EXPECT_FALSE(
      torvic::IsServerUnavailable(LDAPException(49, "creds", __FILE__, __LINE__, "LDAPException")));
  EXPECT_TRUE(torvic::IsServerUnavailable(
      BaseException(BE_NETWORK_ERROR, "net", __FILE__, __LINE__, "BaseException")));
  EXPECT_FALSE(torvic::IsServerUnavailable(
      BaseException(BE_NOT_JOINED, "agent", __FILE__, __LINE__, "BaseException")));
  EXPECT_TRUE(torvic::IsServerUnavailable(
      torvic::DNSUnavailableException(0, "dns", __FILE__, __LINE__, "DNSUnavailableException")));
  EXPECT_FALSE(torvic::IsServerUnavailable(std::runtime_error("other")));
}

}  // namespace
