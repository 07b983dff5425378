// The identity maps against the daemon program on the test DC: local alice
// (1001) is the zone's alice (10001), local zed holds bob's uid 10002 and
// moves to a new id, the group unixusers (1001) is the zone's (10000).
#include "tools/directory/idrepair/identity_maps.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using namespace idrepair;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
    "zed:x:10002:1001:Zed:/home/zed:/bin/sh\n"
    "loner:x:4711:4711:Loner:/:/bin/sh\n";
const char kGroup[] = "root:x:0:\nunixusers:x:1001:zed\n";

class IdentityMapsDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), [&] {
      Start();
      body();
    }, [](harness::Isolated& iso) {
      iso.file("/etc/passwd", kPasswd).file("/etc/group", kGroup).passable(OSTREL_BINARY_DIR);
    });
  }
};

TEST_F(IdentityMapsDc, ZoneIdsAndNewIds) {
  InHost([] {
    Options o;
    torvic::PasswdDB users(false, true);
    torvic::GroupDB groups(false, true);
    ASSERT_EQ(CreateGroupMaps(groups, o), 0);
    ASSERT_EQ(CreateIdMaps(users, groups, o), 0);
    EXPECT_EQ(GidMap, (IdMap{{1001, 10000}}));
    EXPECT_EQ(GroupConflictMap[1001].resolution, 1);
    EXPECT_EQ(GroupConflictMap[1001].zoneName, "unixusers");
    EXPECT_EQ(UidMap, (IdMap{{1001, 10001}, {10002, 50002}}));
    const ConflictRecord& a = UserConflictMap[1001];
    EXPECT_EQ(a.localName, "alice");
    EXPECT_EQ(a.zoneId, 10001);
    EXPECT_EQ(a.resolution, 1);
    const ConflictRecord& z = UserConflictMap[10002];
    EXPECT_EQ(z.localName, "zed");
    EXPECT_EQ(z.zoneName, "bob");
    EXPECT_EQ(z.resolution, 2);
    EXPECT_EQ(z.newId, 50002);
    EXPECT_EQ(ZonePrimaryGID4LocalUIDMap, (IdMap{{1001, 10000}}));
    EXPECT_EQ(LocalPrimaryGID4LocalUIDMap, (IdMap{{1001, 1001}}));
    // loner's uid and gid are free in the zone: nothing for them.
    EXPECT_EQ(UidMap.count(4711), 0u);
  });
}

TEST_F(IdentityMapsDc, NameMapAsksForTheMappedName) {
  InHost([] {
    Options o;
    UserNameMap["loner"] = "alice";
    torvic::PasswdDB users(false, true);
    torvic::GroupDB groups(false, true);
    ASSERT_EQ(CreateIdMaps(users, groups, o), 0);
    EXPECT_EQ(UidMap[4711], 10001);
    EXPECT_EQ(UserConflictMap[4711].localName, "loner");
    EXPECT_EQ(UserConflictMap[4711].zoneName, "alice");
  });
}

TEST_F(IdentityMapsDc, RangeSearch) {
  InHost([] {
    Options o;
    // One id that the zone uses (alice's uid): no id left.
    o.newIDRange[0] = o.newIDRange[1] = 10001;
    EXPECT_THROW(FindUnusedId(5, true, o), torvic::InvalidRangeException);
    // Two searches that start on the same free id get different ones.
    o.newIDRange[0] = 50000;
    o.newIDRange[1] = 50001;
    int first = FindUnusedId(10002, true, o);
    int second = FindUnusedId(10002, true, o);
    EXPECT_NE(first, second);
    EXPECT_THROW(FindUnusedId(10002, true, o), torvic::InvalidRangeException);
    // A negative seed starts inside the range.
    ResetAssignedIds();
    o.newIDRange[0] = 50000;
    o.newIDRange[1] = 60000;
    int n = FindUnusedId(-5, false, o);
    EXPECT_EQ(n, 59995);
  });
}

}  // namespace

namespace {

// The dry run of the program: the conflict tables, nothing changed.
TEST_F(IdentityMapsDc, DryRunShowsTheConflicts) {
  InHost([] {
    programrun::Result r = programrun::RunProgram(IDREPAIR, {"/tmp"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2 user-id conflicts were found.\n"
              "Local UID(Name/Map)             Zone UID(Name)          Resolution      ID Map\n"
              "------------------------------  ----------------------  --------------  ------\n"
              "1001(alice)                     10001(alice)            Use zone ID     10001   \n"
              "10002(zed)                      10002(bob)              Assign new ID   50002   \n"
              "\n"
              "1 group-id conflict was found.\n"
              "Local GID(Name/Map)             Zone GID(Name)          Resolution      ID Map\n"
              "------------------------------  ----------------------  --------------  ------\n"
              "1001(unixusers)                 10000(unixusers)        Use zone ID     10000   \n"
              "\n");
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
  });
}

}  // namespace
