// The client-API requests through the daemon's current-protocol socket,
// against the test domain controller: the health block by announced
// version, object look-ups by name, id, GUID and SID for root and for
// another uid, group membership, code texts, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "tests/daemons/idlinkd/dc/api_replies.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/ad_names.h"

namespace {

using namespace daemonrun;
using namespace harness;
typedef Mirx2Item I;
using namespace apireplies;

constexpr uid_t kNobody = 65534;

// The object after a bundle of `skip` items.
Attrs Object(const Mirx2Outcome& o, size_t skip) { return ObjectAt(o, skip); }

// A ping announcing a version without the health block, then `type`.
Mirx2Outcome Asked(Mirx2Connection& c, MsgType type, const Mirx2Items& items) {
  c.request(917, {I::Int32(1), I::Int32(3), I::Int32(1), I::Int32(3)});
  return c.request(type, items);
}

class ApiDc : public DaemonFixture {};

TEST_F(ApiDc, HealthBlockLookupsCensorAndMembership) {
  InDaemonNamespace("", [] {
    Start();
    // The health block follows the bundle when any number is above 1.3.
    const struct {
      std::vector<int32_t> version;
      size_t items;
    } pings[] = {{{1, 4}, 6}, {{1, 3, 1, 3}, 3}, {{0, 9, 0, 0}, 6}, {{0, 0, 2, 0}, 6}, {{}, 3}};
    for (const auto& p : pings) {
      Mirx2Connection c(kSocket2);
      Mirx2Items version;
      for (int32_t v : p.version) version.push_back(I::Int32(v));
      Mirx2Outcome o = c.request(917, version);
      ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << o;
      EXPECT_EQ(p.items, o.items.size()) << o;
      EXPECT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o));
      // The same for the next reply on that connection.
      Mirx2Outcome next = c.request(900, {I::Int32(4), I::Int32(1), I::UInt32(0)});
      EXPECT_EQ(p.items, next.items.size()) << next;
    }

    Mirx2Connection root(kSocket2);
    Mirx2Outcome o = Asked(root, 901, {I::String("person"), I::String("alice"), I::UInt32(1)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o << ReadAll(kLog);
    auto alice = Object(o, 3);
    EXPECT_EQ(std::vector<std::string>{"alice"}, alice[AD_USERNAME]);
    ASSERT_EQ(1u, alice["_GUID"].size());
    EXPECT_EQ(0u, alice["_GUID"][0].find("<GUID="));
    EXPECT_EQ(std::vector<std::string>{"10001"}, alice[TORVIC_UID]);
    // One DN; the names in the byte order of their bytes, upper case first.
    EXPECT_EQ(1u, alice[AD_DN].size());
    std::vector<std::string> names = NamesAt(o, 3);
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<std::string>()) ==
                names.end())
        << ::testing::PrintToString(names);
    auto at = [&names](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    ASSERT_LT(at("uSNChanged"), static_cast<long>(names.size()));
    ASSERT_LT(at("userPrincipalName"), static_cast<long>(names.size()));
    EXPECT_LT(at("uSNChanged"), at("userPrincipalName"));

    // Another uid gets the censored object.
    Mirx2Outcome other = AsUid(kNobody, kNobody, [] {
      Mirx2Connection c(kSocket2);
      return Asked(c, 901, {I::String("person"), I::String("alice"), I::UInt32(1)});
    });
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(other)) << other;
    auto shown = Object(other, 3);
    EXPECT_EQ(alice["_GUID"], shown["_GUID"]);
    for (const auto& kv : shown) {
      EXPECT_FALSE(torvic::ADObjectHelper::isCensored(kv.first)) << kv.first;
    }

    // Categories compare exactly; an empty category is reported before
    // the name.
    for (const char* category : {"Person", "DC_info", ""}) {
      std::string name = *category ? "alice" : "";
      Mirx2Outcome bad = Asked(root, 901, {I::String(category), I::String(name), I::UInt32(0)});
      EXPECT_EQ((std::vector<int64_t>{22, 2, -9}), Bundle(bad)) << category;
      EXPECT_EQ(3u, bad.items.size()) << bad;
    }
    EXPECT_TRUE(WaitFor([] { return LogCount("Missing category") > 0; }, 5000));
    EXPECT_EQ(0, LogCount("Missing name"));
    // Unknown names and ids, and a non-Unix object under the Unix-only bit.
    const struct {
      MsgType type;
      Mirx2Items items;
    } missing[] = {
        {901, {I::String("person"), I::String("nosuchuser"), I::UInt32(0)}},
        {900, {I::Int32(4), I::Int32(10001), I::UInt32(0)}},
        {900, {I::Int32(0), I::Int32(10001), I::UInt32(0)}},
        {900, {I::Int32(1), I::Int32(99999), I::UInt32(0)}},
        {901, {I::String("computer"), I::String("testhost"), I::UInt32(1)}},
    };
    for (const auto& m : missing) {
      Mirx2Outcome r = Asked(root, m.type, m.items);
      EXPECT_EQ((std::vector<int64_t>{36, 4, 1008}), Bundle(r)) << r;
      EXPECT_EQ(3u, r.items.size()) << r;
    }
    // By id (user kinds 1 and 3, groups 2), by GUID as an extended DN.
    for (int kind : {1, 3}) {
      Mirx2Outcome r = Asked(root, 900, {I::Int32(kind), I::Int32(10001), I::UInt32(0)});
      EXPECT_EQ(alice["_GUID"], Object(r, 3)["_GUID"]) << kind;
    }
    Mirx2Outcome admins = Asked(root, 900, {I::Int32(2), I::Int32(10200), I::UInt32(0)});
    EXPECT_EQ(std::vector<std::string>{"admins"}, Object(admins, 3)[AD_USERNAME]) << admins;
    Mirx2Outcome byGuid = Asked(root, 902, {I::String(alice["_GUID"][0]), I::UInt32(0)});
    EXPECT_EQ(std::vector<std::string>{"alice"}, Object(byGuid, 3)[AD_USERNAME]) << byGuid;
    Mirx2Outcome computer = Asked(root, 901, {I::String("computer"), I::String("testhost"),
                                              I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(computer)) << computer;

    // Bad GUIDs and SIDs: mapped errors, no object.
    for (const char* guid : {"01234567-89ab-cdef-0123-456789abcdef", "zz"}) {
      Mirx2Outcome r = Asked(root, 902, {I::String(guid), I::UInt32(0)});
      ASSERT_EQ(3u, Bundle(r).size()) << r;
      EXPECT_EQ(22, Bundle(r)[0]) << guid << r;
      EXPECT_EQ(2, Bundle(r)[1]) << guid << r;
      EXPECT_EQ(3u, r.items.size());
    }
    Mirx2Outcome sid = Asked(root, 903, {I::String("garbage"), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{22, 2, -9}), Bundle(sid)) << sid;
    EXPECT_TRUE(WaitFor([] { return LogCount("invalid SID: garbage") > 0; }, 5000));

    // Group membership: 0 member, 34 not.
    const struct {
      const char* user;
      std::vector<Mirx2Item::Text> groups;
      int type;
      int64_t code;
    } members[] = {
        {"alice", {"admins"}, 0, 0}, {"bob", {"admins"}, 0, 34}, {"alice", {}, 7, 34},
        {"bob", {"admins", "unixusers"}, 2, 0}, {"nosuchuser", {"admins"}, 0, 34},
    };
    for (const auto& m : members) {
      Mirx2Outcome r = Asked(root, 916, {I::String(m.user), I::StringSet(m.groups),
                                         I::Int32(m.type)});
      EXPECT_EQ((std::vector<int64_t>{m.code, 0, 0}), Bundle(r)) << m.user << r;
    }
    // 916 maps a missing field into its bundle and keeps the connection.
    Mirx2Outcome cut = Asked(root, 916, {I::String("alice")});
    EXPECT_EQ(3u, cut.items.size()) << cut;
    EXPECT_NE(0, cut.items.at(0).number);
  });
}

TEST_F(ApiDc, CodeTextsTypesWithoutHandlerAndMissingFields) {
  InDaemonNamespace("", [] {
    Start();
    Mirx2Connection c(kSocket2);
    EXPECT_EQ((Mirx2Items{I::Int32(0), I::String("Not Found")}),
              c.request(915, {I::Int32(4), I::Int32(1008)}).items);
    EXPECT_EQ((Mirx2Items{I::Int32(0), I::String("Object not found")}),
              c.request(915, {I::Int32(0), I::Int32(36)}).items);
    EXPECT_EQ((Mirx2Items{I::Int32(29)}), c.request(915, {I::Int32(4), I::Int32(4242)}).items);
    // Without a handler, or with a field missing: only that connection is
    // closed.
    for (MsgType type : {940u, 941u, 942u, 944u, 999u}) {
      Mirx2Connection other(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, {}).kind) << type;
    }
    for (MsgType type : {900u, 901u, 902u, 903u}) {
      Mirx2Connection other(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, {I::Int32(1)}).kind) << type;
    }
    Mirx2Outcome o = Asked(c, 900, {I::Int32(1), I::Int32(10001), I::UInt32(0)});
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o;
  });
}

}  // namespace
