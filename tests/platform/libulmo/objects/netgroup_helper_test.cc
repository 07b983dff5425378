// Netgroup records, their expansion and the membership test, with netgroups
// served from the object cache of an agent that is not connected.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "platform/libulmo/cache/session_data.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/netgroup_helper.h"
#include "tests/platform/libulmo/cached_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"

namespace torvic {
namespace {

std::vector<std::string> Values(const ADAttribute& a) { return {a.begin(), a.end()}; }

TEST(NetgroupRecord, TriplesAndIncludedNetgroupsInOrder) {
  struct Case {
    const char* record;
    const char* parsed;  // members as "(h,u,d)" or the group's name, blank-separated
  } cases[] = {
      {"(h1.example.test,alice,example.test) (,bob,)", "(h1.example.test,alice,example.test) (,bob,)"},
      {"(h2.example.test,,) ng-inner", "(h2.example.test,,) ng-inner"},
      {"  (a, b,\tc)\n\tstaff  ", "(a,b,c) staff"},
      {"one two(x,-,)three", "one two (x,-,) three"},
      {"(a,b) (a,b,c,d) (p,q,r", "(p,q,r)"},  // too few, too many fields; no ")" at the end
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    for (const NetgroupMember& m : ParseNetgroupRecord(c.record)) {
      if (!out.empty()) out += " ";
      out += m.triple ? NetgroupTriple(m.host, m.user, m.domain) : m.group;
    }
    EXPECT_EQ(c.parsed, out) << c.record;
  }
}

// Netgroups served from the cache of an agent that is not connected.
class Netgroups : public CachedAgent {
 protected:
  void Add(const std::string& name, const std::string& record) {
    ADObject o("CN=" + name + "_1,CN=netgroup,CN=NisMaps,CN=z1,DC=example,DC=test");
    o.setGuid(Guid::generate());
    o[TORVIC_NETGROUP_NAME] = name;
    o[TORVIC_NETGROUP_RECORD] = record;
    cache_->store(o, {"netgroup:" + name});
  }
  void Missing(const std::string& name) { cache_->storeNegative("netgroup:" + name); }
  ADObject Find(const std::string& name) {
    return NetgroupObjectHelper::GetObjectHelper()->findNetgroupByName(name, COPS_DEFAULTS);
  }
  std::vector<std::string> Expand(const std::string& name, std::list<std::string>* groups) {
    ADObject ng = Find(name);
    EXPECT_FALSE(ng.isNull()) << name;
    std::list<std::string> seen;
    NetgroupObjectHelper::GetObjectHelper()->expandTriples(ng, groups ? *groups : seen,
                                                           COPS_DEFAULTS);
    return Values(ng[TORVIC_NETGROUP_ALL_TRIPLES]);
  }
};

TEST_F(Netgroups, ExpansionTakesEachIncludedNetgroupOnce) {
  Add("ng-inner", "(h1.example.test,alice,example.test) (,bob,)");
  Add("ng-outer", "(h2.example.test,,) ng-inner");
  // A diamond: both halves include "base", which is expanded once.
  Add("top", "left right (h1.example.test,alice,example.test)");
  Add("left", "base (l,,)");
  Add("right", "base (r,,)");
  Add("base", "(b,,) ng-gone");
  Missing("ng-gone");
  std::list<std::string> groups;
  EXPECT_EQ((std::vector<std::string>{"(h2.example.test,,)", "(h1.example.test,alice,example.test)",
                                      "(,bob,)"}),
            Expand("ng-outer", &groups));
  EXPECT_EQ((std::list<std::string>{"ng-outer", "ng-inner"}), groups);
  groups.clear();
  EXPECT_EQ((std::vector<std::string>{"(b,,)", "(l,,)", "(r,,)",
                                      "(h1.example.test,alice,example.test)"}),
            Expand("top", &groups));
  EXPECT_EQ((std::list<std::string>{"top", "left", "base", "right"}), groups);
  EXPECT_TRUE(Find("nosuch").isNull());
  EXPECT_TRUE(Find("ng-gone").isNull());
}

TEST_F(Netgroups, LoopsEndAndNestingStopsAtItsDepth) {
  Add("ng-a", "(a,,) ng-b");
  Add("ng-b", "(b,,) ng-a ng-b");
  std::list<std::string> groups;
  EXPECT_EQ((std::vector<std::string>{"(a,,)", "(b,,)"}), Expand("ng-a", &groups));
  EXPECT_EQ((std::list<std::string>{"ng-a", "ng-b"}), groups);
  // A chain d0 -> d1 -> ... -> d40: the levels below d32 are not followed.
  for (int i = 0; i <= 40; ++i) {
    Add("d" + std::to_string(i),
        "(h" + std::to_string(i) + ",,) d" + std::to_string(i + 1));
  }
  Missing("d41");
  std::vector<std::string> triples = Expand("d0", nullptr);
  ASSERT_EQ(size_t(NetgroupObjectHelper::kMaxDepth + 1), triples.size());
  EXPECT_EQ("(h32,,)", triples.back());
}

TEST_F(Netgroups, ExpansionIsKeptInTheCachedCopyNotInOtherHandles) {
  Add("ng-inner", "(h1.example.test,alice,example.test) (,bob,)");
  Add("ng-outer", "(h2.example.test,,) ng-inner");
  ADObject mine = Find("ng-outer");
  ADObject other = Find("ng-outer");
  ASSERT_FALSE(mine.isNull());
  std::list<std::string> groups;
  NetgroupObjectHelper::GetObjectHelper()->expandTriples(mine, groups, COPS_DEFAULTS);
  EXPECT_EQ(3u, mine[TORVIC_NETGROUP_ALL_TRIPLES].size());
  EXPECT_FALSE(other.attributeExists(TORVIC_NETGROUP_ALL_TRIPLES, false));
  EXPECT_EQ(3u, Find("ng-outer")[TORVIC_NETGROUP_ALL_TRIPLES].size());
  // Read-only flags leave the cached copy as it was.
  ADObject inner = Find("ng-inner");
  NetgroupObjectHelper::GetObjectHelper()->expandTriples(inner, groups, COPS_RONLY);
  EXPECT_EQ(2u, inner[TORVIC_NETGROUP_ALL_TRIPLES].size());
  EXPECT_FALSE(Find("ng-inner").attributeExists(TORVIC_NETGROUP_ALL_TRIPLES, false));
}

TEST_F(Netgroups, MembershipByTheMatchingRules) {
  Add("ng-inner", "(h1.example.test,alice,example.test) (,bob,) (-,carol,)");
  Add("ng-outer", "(h2.example.test,,) ng-inner");
  Add("ng-a", "ng-b");
  Add("ng-b", "ng-a (,dave,)");
  struct Case {
    const char* netgroup;
    const char* host;
    const char* user;
    const char* domain;
    bool member;
  } cases[] = {
      {"ng-outer", "h1.example.test", "alice", "example.test", true},
      {"ng-outer", "H1.Example.TEST", "alice", "EXAMPLE.test", true},   // hosts, domains: any case
      {"ng-outer", "h1.example.test", "Alice", "example.test", false},  // users exactly
      {"ng-outer", "h9.example.test", "alice", "example.test", false},
      {"ng-outer", "h9.example.test", "bob", "any.domain", true},       // empty fields: anything
      {"ng-outer", "h2.example.test", "anyone", "", true},
      {"ng-outer", "h9.example.test", "carol", "", false},             // "-" matches nothing
      {"ng-outer", "", "carol", "", true},                             // an empty question: any
      {"ng-inner", "h2.example.test", "nobody", "", false},
      {"ng-a", "h", "dave", "d", true},
      {"ng-a", "h", "erin", "d", false},
  };
  for (const Case& c : cases) {
    ADObject ng = Find(c.netgroup);
    EXPECT_EQ(c.member, NetgroupObjectHelper::GetObjectHelper()->isInNetgroup(ng, c.host, c.user,
                                                                              c.domain))
        << c.netgroup << " " << c.host << " " << c.user << " " << c.domain;
  }
  ADObject none;
  EXPECT_FALSE(NetgroupObjectHelper::GetObjectHelper()->isInNetgroup(none, "", "", ""));
}

TEST(NetgroupEnumeration, WithoutAZoneThereAreNoNetgroups) {
  // Not joined to a zone: the netgroup list is empty and the directory is
  // not asked (there is no agent).
  SessionData s;
  s.startList(DSObjectType_Netgroup, true, COPS_DEFAULTS);
  EXPECT_TRUE(s.isIterStarted(DSObjectType_Netgroup));
  EXPECT_TRUE(s.isIterEnded(DSObjectType_Netgroup));
  EXPECT_TRUE(s.isTruncated(DSObjectType_Netgroup));
  EXPECT_FALSE(s.isTruncated(DSObjectType_Protocol));
  s.startList(DSObjectType_Protocol, false, COPS_DEFAULTS);
  EXPECT_FALSE(s.isTruncated(DSObjectType_Protocol));
  EXPECT_FALSE(s.currentUser(DSObjectType_Netgroup, ADObject("CN=x")));
  EXPECT_FALSE(s.currentUser(DSObjectType_Netgroup, ADObject()));
}

}  // namespace
}  // namespace torvic
