// The calls of LocalRpcSession against the daemon program bound to the test
// domain controller: users and groups by each key, list walks to their end,
// LDAP fetches, searches and paged searches, the state text, cache flushes
// and dumps, policy updates and the errors each gives.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "platform/libmirx/ipc_connect.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace daemonrun;
using torvic::LocalRpcSession;

// Runs `body` in a child with uid and gid 65534; true when it exited 0.
bool AsNobody(const std::function<bool()>& body) {
  // The child runs the body's code: no other thread may hold a lock then.
  if (!harness::SingleThreaded()) {
    ADD_FAILURE() << "AsNobody forks from a process with threads";
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(2);
    }
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LocalRpcSessionDc : public DaemonFixture {};

TEST_F(LocalRpcSessionDc, UsersAndGroupsByEveryKey) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    LocalRpcSession s(kSocket1, false, false);
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(nullptr, alice);
    auto byName = s.getUser("alice", torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP);
    EXPECT_EQ("alice", byName->unixName());
    EXPECT_EQ(static_cast<uid_t>(alice->uid), byName->id());
    EXPECT_EQ(static_cast<gid_t>(alice->gid), byName->primaryGID());
    EXPECT_EQ(alice->home, byName->home());
    EXPECT_EQ("alice@example.test", byName->adUpn());
    ASSERT_FALSE(byName->unixGroups().empty());
    EXPECT_EQ("unixusers", byName->unixGroups().front());  // the primary group first
    auto byUid = s.getUser(static_cast<uid_t>(alice->uid), torvic::UNIX_ONLY);
    EXPECT_EQ(byName->object().guid(), byUid->object().guid());
    auto bySid = s.getUser(byName->object().sid(), torvic::CHECK_AD_FIRST);
    EXPECT_EQ("alice", bySid->unixName());

    const harness::DcGroup* bigteam = dc_.group("bigteam");
    ASSERT_NE(nullptr, bigteam);
    auto group = s.getGroup(static_cast<gid_t>(bigteam->gid),
                            torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP);
    EXPECT_EQ("bigteam", group->name());
    EXPECT_EQ("bigteam", group->unixName());
    EXPECT_EQ(static_cast<gid_t>(bigteam->gid), group->id());
    EXPECT_EQ(bigteam->members.size(), group->members().size());
    EXPECT_EQ(group->object().guid(), s.getGroup("bigteam", 0)->object().guid());
    EXPECT_EQ("bigteam", s.getGroup(group->object().sid(), 0)->name());

    EXPECT_THROW(s.getUser("nosuchuser", torvic::UNIX_ONLY), torvic::NotFoundException);
    EXPECT_THROW(s.getGroup(static_cast<gid_t>(4242424), 0), torvic::NotFoundException);
    int code = -1;
    EXPECT_EQ("Not found", s.getExtendedError(code));
    EXPECT_EQ(0, code);
    // The session still answers after the refusals.
    EXPECT_EQ("alice", s.getUser("alice", torvic::UNIX_ONLY)->unixName());
  });
}

TEST_F(LocalRpcSessionDc, ListsWalkToTheirEnd) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    LocalRpcSession s(kSocket1, false, false);
    for (int type : {DSObjectType_User, DSObjectType_Group}) {
      s.startList(type, false);
      std::vector<std::string> names;
      try {
        for (int i = 0; i < 10000; ++i) {
          names.push_back(type == DSObjectType_User
                              ? s.getUser2(torvic::LIST_NEXT, torvic::UNIX_ONLY)->unixName()
                              : s.getGroup2(torvic::LIST_NEXT, torvic::UNIX_ONLY)->unixName());
        }
        ADD_FAILURE() << "no end of the list";
      } catch (const torvic::EndOfListException& e) {
        EXPECT_STREQ("List end", e.what());
      }
      std::set<std::string> distinct(names.begin(), names.end());
      EXPECT_EQ(names.size(), distinct.size());
      EXPECT_EQ(1u, distinct.count(type == DSObjectType_User ? "alice" : "bigteam")) << type;
      // An ended list stays ended until it is started again.
      s.endList(type);
      EXPECT_THROW(s.getUser2(torvic::LIST_NEXT, 0), torvic::EndOfListException);
    }
  });
}

TEST_F(LocalRpcSessionDc, LdapFetchSearchAndPagedSearch) {
  InDaemonNamespace(ZoneConf(dc_, "idlinkd.paged.search.max: 2\n"), [this] {
    Start();
    LocalRpcSession s(kSocket1, false, false);
    std::string dn = s.getUserObj("alice", torvic::UNIX_ONLY).dn();
    ASSERT_FALSE(dn.empty());
    torvic::ADObject fetched = s.ldapFetch("", dn, {"sAMAccountName"}, true);
    EXPECT_EQ("alice", fetched.getString(AD_USERNAME, ""));
    EXPECT_FALSE(fetched.attributeExists("cn", false));
    try {
      s.ldapFetch("", "CN=nobody," + dc_.var("DC_BASE_DN"), {}, false);
      ADD_FAILURE() << "a missing DN was fetched";
    } catch (const torvic::IPCException& e) {
      EXPECT_EQ(5, e.getTypeCode()) << e.what();
    }

    torvic::ADObjectList members =
        s.ldapSearch("", "(sAMAccountName=member01*)", "", {"sAMAccountName"}, 2, 0, false);
    EXPECT_EQ(10u, members.size());  // member010 to member019
    EXPECT_EQ(3u, s.ldapSearch("", "(sAMAccountName=member01*)", "", {}, 2, 3, false).size());

    const std::string five =
        "(|(sAMAccountName=alice)(sAMAccountName=bob)(sAMAccountName=dora)"
        "(sAMAccountName=mike)(sAMAccountName=eve))";
    auto paged = s.ldapPagedSearch("", five, "", {"sAMAccountName"}, 2, 0, false);
    std::set<std::string> names;
    for (torvic::ADObject o = paged->getNext(); !o.isNull(); o = paged->getNext())
      names.insert(o.getString(AD_USERNAME, ""));
    EXPECT_EQ((std::set<std::string>{"alice", "bob", "dora", "mike", "eve"}), names);
    EXPECT_TRUE(paged->getNext().isNull());  // stays at its end, asks nothing more
    // The daemon dropped the ended search: its handle is refused.
    EXPECT_THROW(s.ldapPagedSearchNext(paged->handle()), torvic::IOException);
    EXPECT_FALSE(s.ping().isNull());
  });
}

TEST_F(LocalRpcSessionDc, StateCachesAndPolicyForRootAndOthers) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    LocalRpcSession s(kSocket1, false, false);
    // Settings, flush and dump need the caller's proof of identity first.
    EXPECT_THROW(s.getSystemInfo(torvic::SYSINFO_SETTINGS), torvic::IOException);
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE, s.flushCache(torvic::FLUSH_DNS_CACHE));
    EXPECT_EQ("Client lacks privilege", LocalRpcSession::errorString(s.flushCache("alice")));
    s.authenticateProcess();
    std::string settings = s.getSystemInfo(torvic::SYSINFO_SETTINGS);
    EXPECT_NE(std::string::npos, settings.find("kset.zonename")) << settings;
    EXPECT_EQ(0, s.flushCache(torvic::FLUSH_DNS_CACHE));
    // A dump path that is a link is refused, nothing written.
    const std::string dump = "/var/ostrel/cache.dump";
    ASSERT_EQ(0, symlink(dump.c_str(), "/var/ostrel/link.dump"));
    EXPECT_EQ(torvic::VALIDATION_FILE_SECURITY,
              s.dumpCache("/var/ostrel/link.dump", "dc.cache", ""));
    struct stat st;
    EXPECT_NE(0, lstat(dump.c_str(), &st));
    // A dump by the cache's short name: the whole cache, readable by root only.
    ASSERT_EQ(torvic::VALIDATION_SUCCESS, s.dumpCache(dump, "dc.cache", ""));
    ASSERT_EQ(0, lstat(dump.c_str(), &st));
    EXPECT_EQ(0400u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0u, ReadAll(dump).rfind("cache dc.cache (", 0)) << ReadAll(dump);
    ASSERT_EQ(0, unlink(dump.c_str()));
    // One key that is not there says so.
    ASSERT_EQ(torvic::VALIDATION_SUCCESS, s.dumpCache(dump, "dc.cache", "sid:S-1-5-21-0"));
    EXPECT_NE(std::string::npos, ReadAll(dump).find("no entry sid:S-1-5-21-0")) << ReadAll(dump);
    ASSERT_EQ(0, unlink(dump.c_str()));
    // An unknown cache fails, and its half-made file does not stay.
    EXPECT_EQ(torvic::VALIDATION_FAILED, s.dumpCache(dump, "nosuch.cache", ""));
    EXPECT_NE(0, lstat(dump.c_str(), &st));

    EXPECT_TRUE(AsNobody([] {
      LocalRpcSession other(kSocket1, false, false);
      other.authenticateProcess();
      try {
        other.getSystemInfo(torvic::SYSINFO_SETTINGS);
        return false;
      } catch (const torvic::IOException&) {
      }
      try {
        other.updateMachinePolicy();
        return false;
      } catch (const torvic::SystemException& e) {
        if (e.rc() != torvic::VALIDATION_NO_PRIVILEGE) return false;
      }
      return other.flushCache(torvic::FLUSH_DNS_CACHE) == torvic::VALIDATION_NO_PRIVILEGE &&
             !other.ping().isNull();
    }));
  });
}

}  // namespace
