// The netgroup inversions: keys, ancestors in ascending order, loops and a
// 20,000-deep chain, the 1,024-character value, enumeration ends, a source
// map that is gone.
#include "daemons/ypbridged/maps/InversionTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemons/ypbridged/maps/ExplicitADNisMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

class InversionTest : public nistest::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    auto cache = std::make_shared<nis::NisCache>("dom", "netgroup", "dc1", "h", "z", "CN=n");
    source_ = std::make_shared<nis::ExplicitADNisMap>(cache);
    byHost_ = std::make_shared<nis::NetgroupBy>("netgroup.byhost", hosts_, groups_, source_,
                                                "dom", "dc1");
  }
  nis::NetgroupByInversionTable hosts_;
  nis::GroupInversionTable groups_;
  std::shared_ptr<nis::NisMap> source_;
  std::shared_ptr<nis::NetgroupBy> byHost_;
};

TEST_F(InversionTest, KeysAndAncestors) {
  EXPECT_EQ("host1.dom1", nis::MakeKey("host1", "dom1"));
  EXPECT_EQ("*.dom1", nis::MakeKey("", "dom1"));
  EXPECT_EQ("host1.*", nis::MakeKey("host1", ""));
  hosts_.put("staff", "host1", "dom1");
  groups_.put("all", "staff");
  EXPECT_EQ("all,staff", byHost_->match("host1.dom1"));
  EXPECT_THROW(byHost_->match("host1.*"), nis::UnknownKeyError);
  hosts_.put("x", "-", "dom1");
  hosts_.put("x", "h", "-");
  EXPECT_EQ(1u, hosts_.size());
  hosts_.put("staff", "host1", "dom1");
  EXPECT_EQ(1u, hosts_["host1.dom1"].size());
  hosts_.remove("staff", "host1", "dom1");
  EXPECT_TRUE(hosts_.empty());
  hosts_.remove("staff", "host1", "dom1");  // absent: nothing
  groups_.remove("all", "staff");
  EXPECT_TRUE(groups_.empty());
}

TEST_F(InversionTest, LoopsAndDeepChainsEnd) {
  hosts_.put("a", "h1", "d1");
  groups_.put("a", "b");
  groups_.put("b", "a");
  EXPECT_EQ("a,b", byHost_->match("h1.d1"));

  // g0 is listed by g1, g1 by g2, ... 20,000 deep.
  const int depth = 20000;
  for (int i = 0; i < depth; ++i) groups_.put("g" + std::to_string(i + 1), "g" + std::to_string(i));
  nis::set<std::string> all;
  groups_.expand({"g0"}, all);
  EXPECT_EQ(static_cast<size_t>(depth + 1), all.size());
  EXPECT_TRUE(all.hasKey("g20000"));
}

TEST_F(InversionTest, ValueStopsAt1024) {
  for (int i = 0; i < 300; ++i) hosts_.put("ng" + std::to_string(1000 + i), "h", "d");
  const std::string v = byHost_->match("h.d");
  EXPECT_LE(v.size(), 1024u);
  EXPECT_GT(v.size(), 1010u);
  EXPECT_NE(',', v.back());
  EXPECT_EQ("ng1000,ng1001", v.substr(0, 13));
  nis::set<std::string> huge{std::string(1024, 'z')};
  EXPECT_EQ("", byHost_->expandGroups(huge));
}

TEST_F(InversionTest, EnumerationAndGoneSource) {
  EXPECT_FALSE(byHost_->getFirst().isValid());
  hosts_.put("a", "h1", "d1");
  hosts_.put("b", "h2", "d2");
  nis::MapEntry first = byHost_->getFirst();
  ASSERT_TRUE(first.isValid());
  nis::MapEntry second = byHost_->getNext(first.getKey());
  ASSERT_TRUE(second.isValid());
  EXPECT_FALSE(byHost_->getNext(second.getKey()).isValid());
  EXPECT_FALSE(byHost_->getNext("nope.x").isValid());
  source_.reset();
  EXPECT_THROW(byHost_->match("h1.d1"), nis::UnknownMapError);
  EXPECT_THROW(byHost_->getOrder(), nis::UnknownMapError);
  EXPECT_EQ("netgroup.byhost", byHost_->getName());
}

}  // namespace
