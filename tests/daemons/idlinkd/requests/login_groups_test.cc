// Chunks of long group member lists, described by the connection's position
// in the list, purges and the merge of local group members, the staleness
// of a user's Unix groups, credential cache ownership and the group-policy
// gate of a login, without a directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/login_service.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/requests/login_driver.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using torvic::ADObject;

ADObject Group(const std::string& name, int members, int nameLen) {
  ADObject g("CN=" + name + ",DC=example,DC=test");
  g[AD_OBJECT_CLASS].addVal("group");
  g[TORVIC_GROUPNAME] = name;
  for (int i = 0; i < members; ++i) {
    g[TORVIC_GROUP_MEMBERS].addVal(std::string(nameLen, static_cast<char>('a' + i % 26)));
  }
  return g;
}

class LoginGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = logintest::LocalPair(&peer_);
    ASSERT_GE(fd_, 0);
    client_.reset(new logintest::DriverClient(fd_, nullptr));
    torvic::Props().setProperty(torvic::PN::NSS_SPLIT_GROUPS, "true");
  }
  void TearDown() override { close(peer_); }
  int& last() { return client_->sessionData().m_lastMember; }
  int fd_ = -1, peer_ = -1;
  std::unique_ptr<logintest::DriverClient> client_;
};

TEST_F(LoginGroups, ChunkLimitsTable) {
  struct Case {
    int members, nameLen;
    bool iterate;
    int before, after;
  } cases[] = {
      {99, 40, false, 7, 0},    // 99 members are never split
      {100, 1, false, 3, 3},    // 23 + 100 * 10 fits: position left alone
      {100, 1, true, 3, 0},     // ...and an iteration that reaches the end ends
      {100, 2, false, 0, 91},   // 100 members split once the names pass the budget
      {200, 8, false, 0, 58},   // 23 + 58 * 17 = 1009; the 59th would pass 1024
      {200, 8, false, 90, 58},  // a lookup counts from the first member
      {200, 8, true, 58, 116},  // the next chunk starts where the last ended
      {200, 8, true, 174, 0},   // the last chunk ends the list
  };
  for (const Case& c : cases) {
    ADObject g = Group("staff", c.members, c.nameLen);
    last() = c.before;
    client_->groups().checkGroupMembership(g, true, true, c.iterate, torvic::COPS_NOCACHE);
    EXPECT_EQ(last(), c.after) << c.members << " " << c.before;
    EXPECT_EQ(g[TORVIC_GROUP_MEMBERS].size(), static_cast<unsigned>(c.members));
  }
}

TEST_F(LoginGroups, SplitOffAndPurge) {
  torvic::Props().setProperty(torvic::PN::NSS_SPLIT_GROUPS, "false");
  ADObject big = Group("huge", 5000, 8);
  last() = 4;
  client_->groups().checkGroupMembership(big, true, true, true, torvic::COPS_NOCACHE);
  EXPECT_EQ(last(), 4);
  EXPECT_EQ(big[TORVIC_GROUP_MEMBERS].size(), 5000u);

  ADObject g = Group("staff", 3, 8);
  client_->groups().checkGroupMembership(g, false, false, false, torvic::COPS_NOCACHE);
  EXPECT_FALSE(g.attributeExists(TORVIC_GROUP_MEMBERS, false));
  // Objects of other kinds pass unchanged.
  ADObject host("CN=h,DC=example,DC=test");
  host[AD_OBJECT_CLASS].addVal("ipHost");
  host[TORVIC_GROUP_MEMBERS].addVal("x");
  client_->groups().checkGroupMembership(host, false, false, false, torvic::COPS_NOCACHE);
  EXPECT_TRUE(host.attributeExists(TORVIC_GROUP_MEMBERS, true));
}


TEST_F(LoginGroups, PurgeErasesEveryMemberRecord) {
  const char* const records[] = {TORVIC_GROUP_MEMBERS,      TORVIC_GROUP_MEMBERS_DN,
                                 TORVIC_SUB_GROUPS,         TORVIC_GROUP_MEMBERS_OVRD,
                                 TORVIC_GROUP_MEMBERS_BKUP, AD_GROUP_MEMBERS};
  ADObject g = Group("staff", 3, 8);
  for (const char* r : records) g[r].addVal("x");
  g[TORVIC_EXPANDED_AD_MEMBERS].addVal("x");
  client_->groups().checkGroupMembership(g, false, false, false, torvic::COPS_NOCACHE);
  for (const char* r : records) EXPECT_FALSE(g.attributeExists(r, false)) << r;
  EXPECT_FALSE(g.attributeExists(TORVIC_EXPANDED_AD_MEMBERS, false));
  EXPECT_TRUE(g.attributeExists(TORVIC_GROUPNAME, true));

  // Loading members drops only the expanded list.
  ADObject h = Group("staff", 3, 8);
  h[TORVIC_EXPANDED_AD_MEMBERS].addVal("x");
  h[TORVIC_SUB_GROUPS].addVal("CN=sub,DC=example,DC=test");
  client_->groups().checkGroupMembership(h, true, false, false, torvic::COPS_NOCACHE);
  EXPECT_FALSE(h.attributeExists(TORVIC_EXPANDED_AD_MEMBERS, false));
  EXPECT_TRUE(h.attributeExists(TORVIC_SUB_GROUPS, true));
  EXPECT_EQ(3u, h[TORVIC_GROUP_MEMBERS].size());

  // A user loses its directory groups and keeps its Unix view.
  ADObject u("CN=alice,DC=example,DC=test");
  u[AD_OBJECT_CLASS].addVal("user");
  u[TORVIC_GROUPS].addVal("CN=staff,DC=example,DC=test");
  u[TORVIC_UNIX_GIDS].addVal("10000");
  u[TORVIC_UNIX_GROUPS].addVal("staff");
  client_->groups().checkGroupMembership(u, false, false, false, torvic::COPS_NOCACHE);
  EXPECT_FALSE(u.attributeExists(TORVIC_GROUPS, false));
  EXPECT_TRUE(u.attributeExists(TORVIC_UNIX_GIDS, true));
  EXPECT_TRUE(u.attributeExists(TORVIC_UNIX_GROUPS, true));
}

TEST_F(LoginGroups, UnixGroupsAreStaleWhenOlderThanTheMembership) {
  struct Case {
    long long membership, unixView;  // -1: absent
    bool stale;
  } cases[] = {
      {-1, -1, false},      {1000, -1, true},   {1000, 999, true},
      {1000, 1000, false},  {999, 1000, false}, {-1, 1000, false},
      {1LL << 40, 1, true},
  };
  for (const Case& c : cases) {
    ADObject u("CN=u,DC=example,DC=test");
    if (c.membership >= 0) u[TORVIC_MEMBERSHIP_ACQUIRED] = c.membership;
    if (c.unixView >= 0) u[TORVIC_UNIX_MEMBERSHIP_ACQUIRED] = c.unixView;
    EXPECT_EQ(c.stale, client_->groups().shouldRefreshUnixGroups(u)) << c.membership << " " << c.unixView;
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(LoginMerge, LocalMembersJoinTheDirectoryGroupOnceAndTheCachedCopy) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::TempDir tmp;
  // A line longer than the group reader's first buffer comes in whole.
  std::string many = "many:x:53:";
  for (int i = 0; i < 3000; ++i) many += (i ? "," : "") + std::string("user") + std::to_string(i);
  std::string groupFile = tmp.write("group",
                                    "root:x:0:\n" + many +
                                        "\n"
                                        "staff:x:50:localone,alice,localtwo\n"
                                        "other:x:51:zed\n"
                                        "empty:x:52:\n");
  harness::Isolated iso;
  iso.systemDirs().bind("/etc/group", groupFile);
  EXPECT_TRUE(iso.run([&] {
    int peer = -1;
    logintest::DriverClient client(logintest::LocalPair(&peer), nullptr);
    auto group = [](const std::string& name) {
      ADObject g("CN=" + name + ",DC=example,DC=test");
      g.setGuid(torvic::Guid::generate());
      g[AD_OBJECT_CLASS].addVal("group");
      g[AD_USERNAME] = name;
      g[TORVIC_GROUPNAME] = name;
      g[TORVIC_GROUP_MEMBERS].addVal("alice");
      g[TORVIC_GROUP_MEMBERS].addVal("bob");
      return g;
    };
    auto members = [](ADObject& g) {
      const torvic::ADAttribute& m = g[TORVIC_GROUP_MEMBERS];
      return std::vector<std::string>(m.begin(), m.end());
    };
    typedef std::vector<std::string> Names;

    // Off by default.
    ADObject off = group("staff");
    client.groups().checkGroupMembership(off, true, false, false, torvic::COPS_NOCACHE);
    EXPECT_EQ((Names{"alice", "bob"}), members(off));

    torvic::Props().setProperty(torvic::PN::MERGE_LOCAL_GROUP, "true");
    struct Case {
      const char* name;
      Names after;
    } cases[] = {
        {"staff", {"alice", "bob", "localone", "localtwo"}},  // alice only once
        {"other", {"alice", "bob", "zed"}},
        {"empty", {"alice", "bob"}},
        {"nolocal", {"alice", "bob"}},
    };
    for (const Case& c : cases) {
      ADObject g = group(c.name);
      client.groups().checkGroupMembership(g, true, false, false, torvic::COPS_NOCACHE);
      EXPECT_EQ(c.after, members(g)) << c.name;
    }
    ADObject big = group("many");
    client.groups().checkGroupMembership(big, true, false, false, torvic::COPS_NOCACHE);
    EXPECT_EQ(3002u, big[TORVIC_GROUP_MEMBERS].size());
    EXPECT_TRUE(big[TORVIC_GROUP_MEMBERS].contains("user2999"));

    // A group that came from the cache is written back merged when the
    // flags allow writing, and only then.
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open("/var/ostrel/dc.cache", torvic::DB_CREATE);
    cache.check();
    ADObject other = group("other");
    cache.store(other, {"group:other"});
    ADObject readOnly = cache.fetch("group:other");
    ASSERT_EQ(&cache, readOnly.getCache());
    client.groups().checkGroupMembership(readOnly, true, false, false, torvic::COPS_RONLY);
    EXPECT_EQ(2u, cache.fetch("group:other")[TORVIC_GROUP_MEMBERS].size());
    ADObject writable = cache.fetch("group:other");
    client.groups().checkGroupMembership(writable, true, true, false, torvic::COPS_DEFAULTS);
    ADObject stored = cache.fetch("group:other");
    EXPECT_EQ((Names{"alice", "bob", "zed"}), members(stored));
    // Merging again adds nothing twice.
    client.groups().checkGroupMembership(stored, true, false, false, torvic::COPS_DEFAULTS);
    EXPECT_EQ(3u, cache.fetch("group:other")[TORVIC_GROUP_MEMBERS].size());
    close(peer);
  }));
}

TEST(LoginCreds, CacheOwnershipIsTheCacheTypesCheck) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    // This process is the peer: uid 0, gid 0.
    int peer = -1;
    logintest::DriverClient client(logintest::LocalPair(&peer), nullptr);
    auto write = [](const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
      std::ofstream(path) << "cache";
      chmod(path.c_str(), mode);
      if (chown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << path;
    };
    write("/var/ostrel/mine", 0600, 0, 0);
    write("/var/ostrel/open", 0644, 0, 0);
    write("/var/ostrel/users", 0600, 10001, 10000);
    write("/var/ostrel/group", 0600, 0, 10000);
    symlink("/var/ostrel/mine", "/var/ostrel/link");
    struct Case {
      std::string name;
      bool owned;
    } cases[] = {
        {"FILE:/var/ostrel/mine", true},   {"/var/ostrel/mine", true},
        {"FILE:/var/ostrel/open", false},  {"FILE:/var/ostrel/users", false},
        {"FILE:/var/ostrel/group", false}, {"FILE:/var/ostrel/link", false},
        {"FILE:/var/ostrel/none", false},  {"MEMORY:x", false},
    };
    for (const Case& c : cases) {
      bool owned = true;
      try {
        client.checkCreds(&c.name);
      } catch (const KerberosException&) {
        owned = false;
      }
      EXPECT_EQ(c.owned, owned) << c.name;
    }
    // A name the library cannot resolve says so.
    std::string bogus = "NOSUCHTYPE:x";
    try {
      client.checkCreds(&bogus);
      ADD_FAILURE() << "no exception";
    } catch (const KerberosException& e) {
      EXPECT_EQ(0u, std::string(e.what()).find("resolve cache:")) << e.what();
    }
    close(peer);
  }));
}

TEST(LoginCreds, ASchemaWithoutUnixObjectsWritesNoCache) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        "log: TRACE\nlogger.destination: /var/ostrel/idlinkd.log\n");
  EXPECT_TRUE(iso.run([&] {
    torvic::saveSetting("schema", "NULL", 0, false);
    int peer = -1;
    logintest::DriverClient client(logintest::LocalPair(&peer), nullptr);
    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    // No agent: a look-up would fail and say so.
    client.logins().createCredCache("alice", creds);
    close(peer);
    zolt::TheFileLogging().flushAtExit();
    std::string log = ReadAll("/var/ostrel/idlinkd.log");
    EXPECT_NE(std::string::npos,
              log.find("Skipping credential cache creation for alice because schema NULL does not "
                       "support Unix objects"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Failed to create credentials cache"));
  }));
}

}  // namespace

namespace {

TEST(LoginPolicy, UserPolicyAtLoginNeedsMachinePolicy) {
  int peer = -1;
  logintest::DriverClient client(logintest::LocalPair(&peer), nullptr);
  client.logins().userLogin("alice");  // user policy is off by default: nothing
  torvic::Props().setProperty(torvic::PN::GP_USER_DISABLED, "false");
  auto code = [&] {
    try {
      client.logins().userLogin("alice");
      return 0;
    } catch (const TORVICException& e) {
      return e.rc();
    }
  };
  torvic::GroupPolicyProcessor::DeleteGPP();
  EXPECT_EQ(3, code());  // no processor yet
  torvic::GroupPolicyProcessor::CreateGPP();
  EXPECT_EQ(-1, code());  // machine policy not applied yet
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_DISABLED, "true");
  EXPECT_EQ(0, code());
  torvic::Props().setProperty(torvic::PN::GP_ALL_DISABLED, "true");
  torvic::GroupPolicyProcessor::DeleteGPP();
  EXPECT_EQ(0, code());
  close(peer);
}

}  // namespace
