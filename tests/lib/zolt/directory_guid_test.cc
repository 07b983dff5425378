#include "zolt/directory_guid.h"

#include <gtest/gtest.h>

#include <memory>

#include "zolt/error_util.h"

namespace {

using zolt::AdGuid;

const char kGuid[] = "00112233-4455-6677-8899-aabbccddeeff";

TEST(AdGuidTest, FromText) {
  AdGuid withDomain(std::string(kGuid) + "@example.test");
  EXPECT_EQ(withDomain.GetGuid().toMSString(), kGuid);
  EXPECT_EQ(withDomain.GetDomain(), "example.test");
  EXPECT_EQ(withDomain.ToString(), std::string(kGuid) + " in domain example.test");

  AdGuid bare("{00112233445566778899AABBCCDDEEFF}");
  EXPECT_EQ(bare.GetDomain(), "");
  EXPECT_EQ(bare.ToString(), kGuid);
  EXPECT_FALSE(bare.isNull());

  // Empty pieces around the separator are skipped.
  EXPECT_EQ(AdGuid(std::string("@") + kGuid + "@@x.test").GetDomain(), "x.test");
}

TEST(AdGuidTest, BadText) {
  for (const std::string bad : {"", "@", "@@", "a@b@c"}) {
    try {
      AdGuid g(bad);
      ADD_FAILURE() << bad;
    } catch (const zolt::BadDataException& e) {
      EXPECT_EQ(std::string(e.what()), "Expecting guid@domain, not " + bad);
      EXPECT_EQ(e.rc(), 0);
    }
  }
  EXPECT_EQ(AdGuid("ab@d@").GetDomain(), "d");
}

TEST(AdGuidTest, EqualityAndNull) {
  AdGuid a(std::string(kGuid) + "@Example.Test");
  AdGuid b(std::string(kGuid) + "@example.test");
  AdGuid c{std::string(kGuid)};
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(AdGuid("ff") == c);
  EXPECT_TRUE(zolt::NULL_ADGUID.isNull());
  EXPECT_TRUE(AdGuid() == zolt::NULL_ADGUID);
  // A null GUID with a domain is not null.
  EXPECT_FALSE(AdGuid("NULL@x").isNull());
  AdGuid copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_EQ(copy.GetDomain(), "Example.Test");
}

TEST(AdGuidTest, ListText) {
  zolt::AdGuidList list;
  EXPECT_EQ(list.ToString(), "()");
  list.push_back(std::make_shared<AdGuid>(std::string(kGuid) + "@d"));
  list.push_back(std::make_shared<AdGuid>());
  EXPECT_EQ(list.ToString(), std::string("(") + kGuid +
                                 " in domain d,00000000-0000-0000-0000-000000000000)");
  zolt::AdGuidList copy = list;
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.front().get(), list.front().get());
}

}  // namespace
