// Secure-net items: which texts parse, which masks are valid, who is a member.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "daemons/ypbridged/rpc/subnet.h"

namespace {

TEST(Subnet, ParsesItemsAndTestsMembers) {
  struct Case {
    const char* item;
    const char* error;  // null: accepted
    const char* member;
    const char* outsider;
  };
  const Case cases[] = {
      {"127.0.0.0/255.0.0.0", nullptr, "127.1.2.3", "128.0.0.1"},
      {"10.1.2.3/255.255.0.0", nullptr, "10.1.255.255", "10.2.0.0"},
      {"0.0.0.0/0.0.0.0", nullptr, "203.0.113.9", nullptr},
      {"10.0.0.0/0", nullptr, "192.168.1.1", nullptr},
      {"192.168.10.0/255.255.255.252", nullptr, "192.168.10.3", "192.168.10.4"},
      {"10.0.0.0/8", "malformed mask", nullptr, nullptr},
      {"10.0.0.0", "Expected '/' in '10.0.0.0'", nullptr, nullptr},
      {"10.0.0.0/255.0.255.0", "malformed mask", nullptr, nullptr},
      {"10.0.0.0/0.0.0.255", "malformed mask", nullptr, nullptr},
      {"ten/255.0.0.0", "ten", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    if (c.error != nullptr) {
      try {
        Subnet s{std::string(c.item)};
        ADD_FAILURE() << c.item << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(c.error, e.what()) << c.item;
      }
      continue;
    }
    Subnet s{std::string(c.item)};
    if (c.member) {
      EXPECT_TRUE(s.isMember(Subnet::MakeAddr(c.member))) << c.item;
    }
    if (c.outsider) {
      EXPECT_FALSE(s.isMember(Subnet::MakeAddr(c.outsider))) << c.item;
    }
  }
  EXPECT_EQ("127.0.0.0/255.0.0.0", Subnet(std::string("127.9.9.9/255.0.0.0")).toString());
  EXPECT_EQ("10.1.0.0/255.255.0.0", Subnet(std::string("10.1.2.3/255.255.0.0")).toString());
}

}  // namespace
