// The client API's LDAP fetch and searches through the daemon's socket,
// against the test domain controller: paged walks, the special filters
// (forests, root entry, secondary groups, account names anywhere in the
// filter), zone searches, the plain search, the per-connection cap, and
// handles that are closed, unknown or malformed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "tests/daemons/idlinkd/dc/api_replies.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/ad_names.h"

namespace {

using namespace daemonrun;
using namespace harness;
typedef Mirx2Item I;
using namespace apireplies;

const std::vector<int64_t> kOk = {0, 0, 0};
const std::vector<int64_t> kEnd = {7, 0, 0};

// Lower-case attribute names of an object.
std::set<std::string> Names(const Attrs& a) {
  std::set<std::string> out;
  for (const auto& kv : a) {
    std::string n = kv.first;
    for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    out.insert(n);
  }
  return out;
}

Mirx2Items Paged(const std::string& filter, const std::vector<Mirx2Item::Text>& attrs = {},
                 int scope = 2, uint32_t max = 0, uint32_t page = 0, uint32_t options = 0,
                 const std::string& base = "") {
  return {I::String(""), I::String(filter), I::String(base), I::StringSet(attrs),
          I::Int32(scope), I::UInt32(max), I::UInt32(page), I::UInt32(options)};
}

// A connection whose replies carry no health block.
struct Conn {
  Mirx2Connection c{kSocket2};
  Conn() { c.request(917, {I::Int32(1), I::Int32(3), I::Int32(1), I::Int32(3)}); }
  Mirx2Outcome operator()(MsgType type, const Mirx2Items& items) { return c.request(type, items); }
  // 910 (or 930) with `options` until the end: the objects.
  std::vector<Attrs> walk(MsgType next, int32_t handle, uint32_t options = 0) {
    std::vector<Attrs> out;
    for (int guard = 0; guard < 2000; ++guard) {
      Mirx2Outcome o = c.request(next, {I::Int32(handle), I::UInt32(options)});
      if (Bundle(o) != kOk) {
        EXPECT_EQ(kEnd, Bundle(o)) << o;
        break;
      }
      out.push_back(ObjectAt(o, next == 910 ? 5 : 4));
    }
    return out;
  }
};

class ApiSearchDc : public DaemonFixture {};

TEST_F(ApiSearchDc, PagedWalksSpecialFiltersAndHandles) {
  InDaemonNamespace("", [] {
    Start();
    Conn c;
    Mirx2Outcome o = c(909, Paged("(objectClass=user)", {"sAMAccountName"}, 2, 0, 2));
    ASSERT_EQ(kOk, Bundle(o)) << o << ReadAll(kLog);
    ASSERT_EQ(6u, o.items.size()) << o;
    EXPECT_EQ(2, o.items[3].number);     // the first page's count
    EXPECT_EQ(0, o.items[4].number);     // not the last page
    int32_t handle = static_cast<int32_t>(o.items[5].number);
    std::vector<Attrs> users = c.walk(910, handle);
    EXPECT_GT(users.size(), 150u);
    std::set<std::string> names;
    for (const Attrs& u : users) {
      // Only the asked attribute, the DN and "_GUID".
      EXPECT_EQ((std::set<std::string>{"_guid", "distinguishedname", "samaccountname"}), Names(u));
      names.insert(u.count("sAMAccountName") ? u.at("sAMAccountName").at(0) : "");
    }
    EXPECT_TRUE(names.count("alice") && names.count("member150")) << names.size();
    // The end stays the end; a closed handle, an unknown one and -1 are
    // mapped errors.
    EXPECT_EQ(kEnd, Bundle(c(910, {I::Int32(handle), I::UInt32(0)})));
    EXPECT_EQ(kOk, Bundle(c(914, {I::Int32(handle)})));
    EXPECT_EQ((std::vector<int64_t>{22, 2, -1}), Bundle(c(910, {I::Int32(handle), I::UInt32(0)})));
    EXPECT_EQ((std::vector<int64_t>{22, 2, -9}), Bundle(c(910, {I::Int32(-1), I::UInt32(0)})));
    EXPECT_EQ((std::vector<int64_t>{22, 2, -9}), Bundle(c(910, {I::Int32(40), I::UInt32(0)})));
    // The log is written by its own thread.
    EXPECT_TRUE(WaitFor([] { return LogCount("Invalid search handle") > 0; }, 5000));
    EXPECT_EQ(kOk, Bundle(c(914, {I::Int32(12345)})));

    // Forests: one, one object per next, each through the attribute filter
    // and the hiding rule like every other search.
    o = c(909, Paged("FOREST_LIST", {TORVIC_DOMAIN_NAME}));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(1, o.items[3].number);
    EXPECT_EQ(1, o.items[4].number);
    std::vector<Attrs> forests = c.walk(910, static_cast<int32_t>(o.items[5].number));
    ASSERT_EQ(1u, forests.size());
    EXPECT_EQ((std::set<std::string>{"_guid", "distinguishedname", "torvicdomainname"}),
              Names(forests[0]));
    o = c(909, Paged("FOREST_LIST"));
    EXPECT_TRUE(c.walk(910, static_cast<int32_t>(o.items[5].number), 0x1).empty());

    // The root entry: count 0, then the entry.
    o = c(909, Paged("(objectClass=*)", {}, 0));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(0, o.items[3].number);
    std::vector<Attrs> root = c.walk(910, static_cast<int32_t>(o.items[5].number));
    ASSERT_EQ(1u, root.size());
    EXPECT_TRUE(Names(root[0]).count("defaultnamingcontext")) << root[0].size();

    // A user's secondary groups; an account name wherever the filter has it.
    o = c(909, Paged(std::string("(&(objectclass=Group)(") + TORVIC_GROUP_MEMBERS + "=alice))"));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(2, o.items[3].number);
    std::set<std::string> groups;
    for (const Attrs& g : c.walk(910, static_cast<int32_t>(o.items[5].number)))
      groups.insert(g.count(AD_USERNAME) ? g.at(AD_USERNAME).at(0) : "?");
    EXPECT_EQ((std::set<std::string>{"admins", "unixusers"}), groups);
    for (const char* filter : {"(&(objectClass=User)(vazAccountName=ALICE))",
                               "(|(cn=nobody)(&(objectClass=User)(vazAccountName=alice)))"}) {
      o = c(909, Paged(filter));
      ASSERT_EQ(kOk, Bundle(o)) << filter << o;
      std::vector<Attrs> found = c.walk(910, static_cast<int32_t>(o.items[5].number));
      ASSERT_EQ(1u, found.size()) << filter;
      EXPECT_EQ(std::vector<std::string>{"10001"}, found[0][TORVIC_UID]) << filter;
    }
    o = c(909, Paged("(&(objectClass=User)(vazAccountName=testhost$))"));
    EXPECT_TRUE(c.walk(910, static_cast<int32_t>(o.items[5].number)).empty());

    // Zone searches: the Unix view's names, and a whole type enumerated.
    o = c(909, Paged(std::string("(") + TORVIC_UID + "=10002)", {}, 2, 0, 0, 0x40));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    std::vector<Attrs> bob = c.walk(910, static_cast<int32_t>(o.items[5].number));
    ASSERT_EQ(1u, bob.size());
    EXPECT_EQ(std::vector<std::string>{"bob"}, bob[0][AD_USERNAME]);
    o = c(909, Paged("(objectCategory=person)", {}, 2, 5, 0, 0x40));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(5u, c.walk(910, static_cast<int32_t>(o.items[5].number)).size());
    // A group's gid that the zone search misses: the group itself.
    o = c(909, Paged(std::string("(&(objectclass=Group)(") + TORVIC_GID + "=10200)(cn=nomatch))",
                     {}, 2, 0, 0, 0x40));
    ASSERT_EQ(kOk, Bundle(o)) << o;
    std::vector<Attrs> admins = c.walk(910, static_cast<int32_t>(o.items[5].number));
    ASSERT_EQ(1u, admins.size());
    EXPECT_EQ(std::vector<std::string>{"admins"}, admins[0][AD_USERNAME]);

    // Fetch by DN with the attribute filter; a DN that does not exist.
    o = c(908, {I::String(""), I::String("CN=alice,CN=Users,DC=example,DC=test"),
                I::StringSet({TORVIC_UID}), I::UInt32(0)});
    ASSERT_EQ(kOk, Bundle(o)) << o;
    Attrs fetched = ObjectAt(o, 3);
    EXPECT_EQ(std::vector<std::string>{"10001"}, fetched[TORVIC_UID]);
    EXPECT_EQ((std::set<std::string>{"_guid", "distinguishedname", "torvicuid"}), Names(fetched));
    o = c(908, {I::String(""), I::String("CN=nobody,CN=Users,DC=example,DC=test"),
                I::StringSet({}), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{36, 4, 1008}), Bundle(o)) << o;
  });
}

TEST_F(ApiSearchDc, PlainSearchCapAndBadInput) {
  InDaemonNamespace("", [] {
    Start();
    Conn c;
    // 929: whole objects, count 1 per next; the hiding rule applies.
    Mirx2Items plain = {I::String(""), I::String("(sAMAccountName=testhost$)"), I::String(""),
                        I::StringSet({"cn"}), I::Int32(2), I::UInt32(0)};
    Mirx2Outcome o = c(929, plain);
    ASSERT_EQ(kOk, Bundle(o)) << o;
    ASSERT_EQ(5u, o.items.size()) << o;
    EXPECT_EQ(1, o.items[3].number);
    int32_t handle = static_cast<int32_t>(o.items[4].number);
    Mirx2Outcome next = c(930, {I::Int32(handle), I::UInt32(0)});
    ASSERT_EQ(kOk, Bundle(next)) << next;
    EXPECT_EQ(1, next.items[3].number);
    EXPECT_GT(ObjectAt(next, 4).size(), 3u);  // not cut to "cn"
    EXPECT_EQ(kEnd, Bundle(c(930, {I::Int32(handle), I::UInt32(0)})));
    o = c(929, plain);
    EXPECT_TRUE(c.walk(930, static_cast<int32_t>(o.items[4].number), 0x1).empty());
    EXPECT_EQ(kOk, Bundle(c(931, {I::Int32(handle)})));

    // At most 16 open searches per connection; a closed one frees a place.
    Conn full;
    std::vector<int32_t> handles;
    for (int i = 0; i < 16; ++i) {
      o = full(909, Paged("FOREST_LIST"));
      ASSERT_EQ(kOk, Bundle(o)) << i << o;
      handles.push_back(static_cast<int32_t>(o.items[5].number));
    }
    EXPECT_EQ((std::vector<int64_t>{45, 2, 11}), Bundle(full(909, Paged("FOREST_LIST"))));
    EXPECT_EQ((std::vector<int64_t>{45, 2, 11}), Bundle(full(929, plain)));
    EXPECT_EQ(kOk, Bundle(full(914, {I::Int32(handles[4])})));
    o = full(929, plain);
    ASSERT_EQ(kOk, Bundle(o)) << o;
    EXPECT_EQ(handles[4], o.items[4].number);
    // Another connection has its own table.
    EXPECT_EQ(kOk, Bundle(c(909, Paged("FOREST_LIST"))));

    // Filters the directory refuses are mapped errors; a missing field
    // closes only its connection.
    for (const std::string& filter : {std::string("(objectClass=user"), std::string("((("),
                                      "(cn=" + std::string(64 * 1024, 'a')}) {
      Mirx2Outcome bad = c(909, Paged(filter));
      ASSERT_EQ(Mirx2Outcome::kReply, bad.kind) << bad;
      EXPECT_NE(0, bad.items.at(0).number) << filter.size();
      EXPECT_EQ(3u, bad.items.size()) << bad;
    }
    for (MsgType type : {908u, 909u, 910u, 914u, 929u, 930u, 931u}) {
      Mirx2Connection cut(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, cut.request(type, {}).kind) << type;
    }
    EXPECT_EQ(kOk, Bundle(c(909, Paged("DOMAIN_LIST"))));
  });
}

}  // namespace
