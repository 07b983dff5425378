// The domain agent and the object helpers against the test domain controller:
// discovery by DNS, look-ups as the machine, whole large groups, and the
// controller going away, answering never and coming back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/session_data.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/ldap/domain_level.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/time_sync.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/host_clock.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADAgent;
using torvic::ADObject;
using torvic::GroupObjectHelper;
using torvic::UserObjectHelper;

struct AgentSettings {
  std::string staticDc;  // "" for DNS discovery only
  bool dns = true;
  int timeout = 10;
  int reconnect = 0;
  int pageSize = 500;
  std::string keytab;  // "" for the DC's
};

// Settings of the process-wide agent, in memory (the child of Isolated::run
// is this test's own process).
void Configure(const harness::TestDc& dc, const AgentSettings& s) {
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
  p.setProperty(torvic::PN::AGENT_DC_STATIC, s.staticDc);
  p.setProperty(torvic::PN::AGENT_DC_USE_DNS, s.dns ? "true" : "false");
  p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, s.keytab.empty() ? dc.keytab() : s.keytab);
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
  p.setProperty(torvic::PN::LDAP_CONNECT_TIMEOUT, std::to_string(s.timeout));
  p.setProperty(torvic::PN::LDAP_BIND_TIMEOUT, std::to_string(s.timeout));
  p.setProperty(torvic::PN::LDAP_SEARCH_TIMEOUT, std::to_string(s.timeout));
  p.setProperty(torvic::PN::AGENT_RECONNECT_INTERVAL, std::to_string(s.reconnect));
  p.setProperty(torvic::PN::LDAP_PAGE_SIZE, std::to_string(s.pageSize));
}

ADAgent* StartAgent(const harness::TestDc& dc, AgentSettings s) {
  Configure(dc, s);
  ADAgent* agent = ADAgent::GetADAgent(true);
  EXPECT_NE(agent, nullptr);
  EXPECT_EQ(agent->config().useDns, s.dns);
  agent->start();
  if (!agent->isConnected()) {
    std::cerr << "agent disconnected: " << agent->getNetworkState().snapshot().lastError << "\n";
  }
  return agent;
}

// An agent whose only controller is the DC behind `relay`.
ADAgent* StartBehind(const harness::TestDc& dc, const TcpRelay& relay) {
  AgentSettings s;
  s.dns = false;
  s.staticDc = dc.host() + ":" + std::to_string(relay.port());
  return StartAgent(dc, s);
}

// Adds an entry to the directory as the domain's administrator; an entry
// left by an earlier run of the same DC counts as added.
bool AddEntry(const harness::TestDc& dc, const std::string& dir, const std::string& ldif) {
  dc.exportEnv();
  std::string ccache = "FILE:" + dir + "/admin.ccache";
  setenv("KRB5CCNAME", ccache.c_str(), 1);
  if (torvictest::RunTool({"kinit", "Administrator@" + dc.realm()}, dc.adminPassword() + "\n") != 0)
    return false;
  int rc = torvictest::RunTool({"ldapadd", "-Q", "-Y", "GSSAPI"}, ldif);
  unsetenv("KRB5CCNAME");
  return rc == 0 || rc == 68;  // 68: already exists
}

// True when `f` fails because the directory cannot be reached.
bool Unavailable(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    if (torvic::IsServerUnavailable(e)) return true;
    ADD_FAILURE() << "unexpected exception: " << e.what();
  }
  return false;
}

void ExpectAlice(const harness::TestDc& dc, const ADObject& u) {
  const harness::DcAccount* alice = dc.user("alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_FALSE(u.isNull());
  EXPECT_EQ(u.getString(TORVIC_USERNAME, ""), "alice");
  EXPECT_EQ(u.getUInt(TORVIC_UID, 0), alice->uid);
  EXPECT_EQ(u.getUInt(TORVIC_GID, 0), alice->gid);
  EXPECT_EQ(u.getString(TORVIC_SHELL, ""), alice->shell);
  EXPECT_EQ(u.getString(TORVIC_HOMEDIR, ""), alice->home);
  EXPECT_EQ(u.getString(AD_UID_NUMBER, ""), std::to_string(alice->uid));
  EXPECT_FALSE(u.guid().isNull());
  EXPECT_FALSE(u.sid().isNull());
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
  }
  // Runs the body in a namespace that reaches the DC by name.
  void Run(const std::function<void()>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    bool passed = iso.run([&] {
      body();
      ADAgent::DeleteADAgent();
    });
    EXPECT_TRUE(passed);
  }
  harness::TestDc dc_;
};

TEST_F(AgentTest, FindsControllersAndKdcsBySrvRecords) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    std::string domain = dc_.var("DC_DNS_DOMAIN");
    std::string why;
    HostPortList dcs = torvic::DnsSrvLookup("_ldap._tcp." + domain, &why);
    ASSERT_FALSE(dcs.empty()) << why;
    EXPECT_EQ(dcs.front().getHostname(), dc_.host());
    EXPECT_EQ(dcs.front().getPort(), 389);
    HostPortList kdcs = torvic::LocateKdcs(domain);
    ASSERT_FALSE(kdcs.empty());
    EXPECT_EQ(kdcs.front().getPort(), 88);

    HostPortList fallback = {HostPort("static.example.test", 3890)};
    EXPECT_EQ(torvic::LocateDomainControllers(domain, fallback, true).front().getHostname(),
              dc_.host());
    EXPECT_EQ(torvic::LocateDomainControllers(domain, fallback, false), fallback);
    // A domain without records falls back to the static list.
    EXPECT_TRUE(torvic::DnsSrvLookup("_ldap._tcp.nosuch." + domain, &why).empty());
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(torvic::LocateDomainControllers("nosuch." + domain, fallback, true), fallback);
  });
}

TEST_F(AgentTest, DomainFunctionalLevelFromTheRootEntry) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    std::string domain = dc_.var("DC_DNS_DOMAIN");
    // The test domain is provisioned at the Windows Server 2008 R2 level.
    EXPECT_EQ(4, DomainFunctionalLevel(domain));
    EXPECT_FALSE(DomainLevelIsPreW2K8(domain));
    // A controller that answers nothing leaves the level unknown, which
    // refuses nothing.
    torvic::Props().setProperty(torvic::PN::AGENT_DC_STATIC, "127.0.0.1:1");
    torvic::Props().setProperty(torvic::PN::AGENT_DC_USE_DNS, "false");
    EXPECT_EQ(-1, DomainFunctionalLevel("nosuch." + domain));
    EXPECT_FALSE(DomainLevelIsPreW2K8("nosuch." + domain));
  });
}

TEST_F(AgentTest, JoinedZoneIsReadByItsGuid) {
  TEST_DC_OR_SKIP(dc_);
  harness::Isolated iso;
  iso.systemDirs();
  dc_.isolate(iso);
  EXPECT_TRUE(iso.run([&] {
    ADAgent* agent = StartAgent(dc_, AgentSettings());
    ASSERT_TRUE(agent->isConnected());
    // Any directory object serves as the zone's object here: the domain's
    // Users container (one level down: zones of other cases hold "Users"
    // containers of their own).
    std::vector<ADObject> users =
        agent->search("(&(objectClass=container)(cn=Users))", {"objectGUID"}, dc_.baseDn(), 1);
    ASSERT_EQ(1u, users.size());
    torvic::saveSetting("schema", "QHN_V2_0");
    torvic::saveSetting("zonename", "Users");
    torvic::saveSetting("zone", users.front().guid().toString());
    torvic::ZoneHierarchy* zones = torvic::ZoneHierarchy::GetZoneHierarchy();
    zones->loadZoneHierarchy();
    ASSERT_EQ(1u, zones->zones().size());
    EXPECT_EQ(users.front().dn(), zones->zones().front().dn());
    // A GUID that names nothing: not found, and the zone loaded before stays.
    torvic::saveSetting("zone", torvic::Guid::generate().toString());
    EXPECT_THROW(zones->loadZoneHierarchy(), torvic::NotFoundException);
    EXPECT_EQ(1u, zones->zones().size());
    torvic::ZoneHierarchy::DeleteZoneHierarchy();
    ADAgent::DeleteADAgent();
  }));
}

TEST_F(AgentTest, LooksUpUsersAsTheMachine) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    ADAgent* agent = StartAgent(dc_, {});
    ASSERT_TRUE(agent->isConnected());
    EXPECT_TRUE(agent->isNetworkHealthy());
    EXPECT_TRUE(agent->isConnectionHealthy());
    EXPECT_EQ(agent->getServer(), dc_.host());
    EXPECT_EQ(agent->getBaseDN(), dc_.baseDn());
    EXPECT_FALSE(agent->getGUID().isNull());  // the machine's own computer object

    UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
    ExpectAlice(dc_, users->findUserByName("alice", torvic::COPS_DEFAULTS));
    ExpectAlice(dc_, users->findUserByName("ALICE", torvic::COPS_DEFAULTS));
    ExpectAlice(dc_, users->findUserByName("EXAMPLE\\alice", torvic::COPS_DEFAULTS));
    ExpectAlice(dc_, users->findUserByName("example.test\\alice", torvic::COPS_DEFAULTS));
    EXPECT_TRUE(users->findUserByName("OTHER\\alice", torvic::COPS_DEFAULTS).isNull());
    ExpectAlice(dc_, users->findUserByUID(dc_.user("alice")->uid, torvic::COPS_DEFAULTS));

    // Not found is a null object, never an exception.
    EXPECT_TRUE(users->findUserByName("nosuchuser", torvic::COPS_DEFAULTS).isNull());
    EXPECT_TRUE(users->findUserByUID(59999, torvic::COPS_DEFAULTS).isNull());
    EXPECT_TRUE(users->findUserByName("", torvic::COPS_DEFAULTS).isNull());
    // Filter characters are data: "*" matches no account, it is not a wildcard.
    EXPECT_TRUE(users->findUserByName("*", torvic::COPS_DEFAULTS).isNull());
    EXPECT_TRUE(users->findUserByName("alice)(uid=*", torvic::COPS_DEFAULTS).isNull());
    // A computer is not a user.
    EXPECT_TRUE(users->findUserByName("testhost$", torvic::COPS_DEFAULTS).isNull());

    // An account without Unix attributes: found, unless Unix users only.
    ADObject admin = users->findUserByName("Administrator", torvic::COPS_DEFAULTS);
    ASSERT_FALSE(admin.isNull());
    EXPECT_FALSE(admin.attributeExists(TORVIC_UID, true));
    EXPECT_FALSE(admin.attributeExists(TORVIC_USERNAME, false));  // not a Unix user
    EXPECT_TRUE(users->findUserByName("Administrator", torvic::COPS_DEFAULTS, true, true).isNull());

    // By GUID and by SID, with the Unix view of the object's kind.
    ADObject alice = users->findUserByName("alice", torvic::COPS_NOCACHE);
    ExpectAlice(dc_,
                agent->find(alice.guid(), UserObjectHelper::getAttributes(), torvic::COPS_NOCACHE));
    ExpectAlice(dc_, agent->find(alice.sid(), {}, torvic::COPS_NOCACHE));
    ADObject big = agent->find(GroupObjectHelper::GetObjectHelper()
                                   ->findGroupByName("bigteam", false, torvic::COPS_NOCACHE)
                                   .guid(),
                               {}, torvic::COPS_NOCACHE);
    EXPECT_EQ(big.getString(TORVIC_GROUPNAME, ""), "bigteam");
    EXPECT_TRUE(agent->find(torvic::Guid::generate(), {}, torvic::COPS_NOCACHE).isNull());
    EXPECT_TRUE(agent
                    ->find(torvic::SID::fromMSString(alice.sid().toMSString() + "9"), {},
                           torvic::COPS_NOCACHE)
                    .isNull());

    ADObject host = torvic::ComputerObjectHelper::GetObjectHelper()->findComputerByName(
        "testhost", torvic::COPS_DEFAULTS);
    ASSERT_FALSE(host.isNull());
    EXPECT_EQ(host.guid(), agent->getGUID());
  });
}

TEST_F(AgentTest, ReadsTheLargeGroupWholeOverSeveralPages) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    AgentSettings s;
    s.pageSize = 40;  // 150 members take four pages
    StartAgent(dc_, s);
    const harness::DcGroup* fixture = dc_.group("bigteam");
    ASSERT_NE(fixture, nullptr);
    std::set<std::string> want(fixture->members.begin(), fixture->members.end());

    GroupObjectHelper* groups = GroupObjectHelper::GetObjectHelper();
    ADObject big = groups->findGroupByName("bigteam", true, torvic::COPS_DEFAULTS);
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(big.getUInt(TORVIC_GID, 0), fixture->gid);
    EXPECT_EQ(big[AD_MEMBER].size(), 150u);
    const torvic::ADAttribute& members = big[TORVIC_GROUP_MEMBERS];
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), want);

    ADObject byGid = groups->findGroupByGID(fixture->gid, false, torvic::COPS_DEFAULTS);
    ASSERT_FALSE(byGid.isNull());
    EXPECT_EQ(byGid.getString(TORVIC_GROUPNAME, ""), "bigteam");
    EXPECT_FALSE(byGid.attributeExists(TORVIC_GROUP_MEMBERS, false));
    EXPECT_TRUE(groups->findGroupByName("nosuchgroup", true, torvic::COPS_DEFAULTS).isNull());
    EXPECT_TRUE(groups->findGroupByGID(59999, true, torvic::COPS_DEFAULTS).isNull());

    // alice: her own gid first, then the groups that list her.
    ADObject alice =
        UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_DEFAULTS);
    torvic::ADObjectList mine =
        UserObjectHelper::GetObjectHelper()->fetchGroups(alice, torvic::COPS_DEFAULTS);
    const torvic::ADAttribute& gids = alice[TORVIC_UNIX_GIDS];
    ASSERT_EQ(gids.size(), 2u);
    EXPECT_EQ(gids.getValues().front(), std::to_string(dc_.user("alice")->gid));
    EXPECT_TRUE(gids.contains(std::to_string(dc_.group("admins")->gid)));
    EXPECT_TRUE(alice[TORVIC_UNIX_GROUPS].contains("unixusers"));
    EXPECT_TRUE(alice[TORVIC_UNIX_GROUPS].contains("admins"));
    EXPECT_EQ(mine.size(), 2u);
  });
}

TEST_F(AgentTest, MalformedUnixAttributesAreBadData) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    // An account of this test's own whose uidNumber no Unix id can hold.
    ASSERT_TRUE(AddEntry(dc_, tmp.path(),
                         "dn: CN=ulmoabad,CN=Users," + dc_.baseDn() +
                             "\nobjectClass: user\nsAMAccountName: ulmoabad\n"
                             "uidNumber: -5\nloginShell: /bin/sh\n"));
    StartAgent(dc_, {});
    EXPECT_THROW(
        UserObjectHelper::GetObjectHelper()->findUserByName("ulmoabad", torvic::COPS_DEFAULTS),
        torvic::BadDataException);
    // Other users are not affected.
    ExpectAlice(
        dc_, UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_DEFAULTS));
  });
}

TEST_F(AgentTest, ParallelLookupsShareTheBinding) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    StartAgent(dc_, {});
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          char name[16];
          snprintf(name, sizeof name, "member%03d", (t * 20 + i) % 150 + 1);
          ADObject u =
              UserObjectHelper::GetObjectHelper()->findUserByName(name, torvic::COPS_NOCACHE);
          if (!u.isNull() && u.getString(TORVIC_USERNAME, "") == name) ++found;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(found.load(), 160);
  });
}

TEST_F(AgentTest, EnumeratesUnixUsersAndGroupsPerConnection) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    AgentSettings s;
    s.pageSize = 50;
    StartAgent(dc_, s);
    torvic::SessionData sd;
    // Users: started implicitly by the first step.
    EXPECT_FALSE(sd.isIterStarted(0));
    std::set<std::string> users;
    for (ADObject u = sd.nextItem(0); !u.isNull(); u = sd.nextItem(0)) {
      EXPECT_TRUE(u.attributeExists(TORVIC_UID, true));
      users.insert(u.getString(TORVIC_USERNAME, ""));
    }
    EXPECT_TRUE(sd.isIterEnded(0));
    EXPECT_TRUE(sd.nextItem(0).isNull());
    EXPECT_EQ(users.count("alice"), 1u);
    EXPECT_EQ(users.count("member150"), 1u);
    EXPECT_EQ(users.count("Administrator"), 0u);  // not a Unix user
    EXPECT_GE(users.size(), 155u);
    sd.endList(0);
    EXPECT_FALSE(sd.isIterStarted(0));

    // Groups, with their members when not truncated.
    sd.startList(1, false, torvic::COPS_DEFAULTS);
    std::map<std::string, size_t> members;
    for (ADObject g = sd.currentItem(1); !g.isNull(); g = sd.nextItem(1)) {
      members[g.getString(TORVIC_GROUPNAME, "")] = g[TORVIC_GROUP_MEMBERS].size();
    }
    EXPECT_EQ(members["bigteam"], 150u);
    EXPECT_EQ(members["admins"], 1u);
    EXPECT_EQ(members.count("Domain Users"), 0u);  // no gidNumber

    // A group whose member list is being split stays current.
    sd.startList(1, true, torvic::COPS_DEFAULTS);
    ADObject first = sd.currentItem(1);
    EXPECT_FALSE(first.attributeExists(TORVIC_GROUP_MEMBERS, false));
    sd.setSplitPosition(40);
    EXPECT_EQ(sd.nextItem(1).guid(), first.guid());
    sd.setSplitPosition(0);
    EXPECT_NE(sd.nextItem(1).guid(), first.guid());

    // A map without objects here: an empty enumeration.
    sd.startList(11, true, torvic::COPS_DEFAULTS);
    EXPECT_TRUE(sd.isIterStarted(11));
    EXPECT_TRUE(sd.isIterEnded(11));
    EXPECT_TRUE(sd.nextItem(11).isNull());
  });
}

TEST_F(AgentTest, UnreachableControllerGivesServerUnavailable) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    AgentSettings s;
    s.dns = false;
    s.staticDc = "127.0.0.1:" + std::to_string(torvictest::FreeLoopbackPort());
    ADAgent* agent = StartAgent(dc_, s);  // starts, disconnected
    EXPECT_TRUE(agent->isStartupComplete());
    EXPECT_FALSE(agent->isConnected());
    EXPECT_FALSE(agent->isNetworkHealthy());
    EXPECT_FALSE(agent->isConnectionHealthy());
    EXPECT_EQ(agent->getServer(), "");
    torvic::NetworkState::Snapshot st = agent->getNetworkState().snapshot();
    EXPECT_EQ(st.dcs.size(), 1u);
    EXPECT_FALSE(st.lastError.empty());
    EXPECT_TRUE(Unavailable([] {
      UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_DEFAULTS);
    }));
    EXPECT_TRUE(Unavailable([] {
      GroupObjectHelper::GetObjectHelper()->findGroupByGID(10100, true, torvic::COPS_DEFAULTS);
    }));
    EXPECT_TRUE(agent->refreshBindings());  // still disconnected: try again soon
  });
}

TEST_F(AgentTest, ReconnectsWhenTheControllerReturns) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(dc_, relay);
    ASSERT_TRUE(agent->isConnected());
    UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
    ExpectAlice(dc_, users->findUserByName("alice", torvic::COPS_NOCACHE));

    relay.down();
    EXPECT_TRUE(Unavailable([&] { users->findUserByName("alice", torvic::COPS_NOCACHE); }));
    EXPECT_FALSE(agent->isConnected());
    EXPECT_FALSE(agent->isNetworkHealthy());
    EXPECT_TRUE(agent->refreshBindings());

    relay.up();
    EXPECT_FALSE(agent->refreshBindings());
    EXPECT_TRUE(agent->isConnected());
    EXPECT_TRUE(agent->isNetworkHealthy());
    ExpectAlice(dc_, users->findUserByName("alice", torvic::COPS_NOCACHE));

    // A network change drops the binding; the next read binds again.
    agent->disconnectBindings();
    EXPECT_FALSE(agent->isConnected());
    ExpectAlice(dc_, users->findUserByName("alice", torvic::COPS_NOCACHE));
    EXPECT_TRUE(agent->isConnected());

    // The periodic refresh notices a controller that went away by itself.
    EXPECT_FALSE(agent->refreshBindings());  // healthy: nothing to do
    relay.down();
    EXPECT_TRUE(agent->refreshBindings());
    EXPECT_FALSE(agent->isConnected());
    relay.up();
    EXPECT_FALSE(agent->refreshBindings());
    EXPECT_TRUE(agent->isConnected());

    // After shutdown every read fails, and nothing reconnects.
    agent->shutdown();
    EXPECT_TRUE(Unavailable([&] { users->findUserByName("alice", torvic::COPS_NOCACHE); }));
    EXPECT_FALSE(agent->refreshBindings());
    EXPECT_FALSE(agent->isConnected());
  });
}

TEST_F(AgentTest, SilentControllerTimesOutInsteadOfHanging) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    TcpRelay silent(389, true);
    AgentSettings s;
    s.dns = false;
    s.staticDc = dc_.host() + ":" + std::to_string(silent.port());
    s.timeout = 2;
    s.reconnect = 3600;
    auto t0 = std::chrono::steady_clock::now();
    ADAgent* agent = StartAgent(dc_, s);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_FALSE(agent->isConnected());
    // Within the reconnect interval a read fails at once.
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Unavailable([] {
      UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_NOCACHE);
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

    // A read that waits for the silent controller does not hold up the
    // state queries of other threads.
    ADAgent::DeleteADAgent();
    agent = StartAgent(dc_, [&] {
      AgentSettings q = s;
      q.reconnect = 0;
      return q;
    }());
    std::atomic<bool> done{false};
    std::thread reader([&] {
      Unavailable([] {
        UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_NOCACHE);
      });
      done = true;
    });
    usleep(300 * 1000);
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(agent->isConnected());
    EXPECT_FALSE(agent->isNetworkHealthy());
    EXPECT_EQ(agent->getServer(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());  // the reader is still waiting
    reader.join();
  });
}

TEST_F(AgentTest, DisconnectedLookupsAnswerFromTheCache) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(dc_, relay);
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    cache.check();
    agent->setDCCache(&cache);

    UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
    ADObject alice = users->findUserByName("alice", torvic::COPS_DEFAULTS);
    ExpectAlice(dc_, alice);
    users->fetchGroups(alice, torvic::COPS_DEFAULTS);
    EXPECT_TRUE(users->findUserByName("nosuchuser", torvic::COPS_DEFAULTS).isNull());
    EXPECT_FALSE(cache.fetch("user:alice").isNull());
    EXPECT_TRUE(cache.fetch("user:nosuchuser").isNegative());

    relay.down();
    // A refresh asks the directory first and falls back to the cached copy.
    ADObject cached = users->findUserByName("alice", torvic::COPS_REFRESH);
    ExpectAlice(dc_, cached);
    EXPECT_FALSE(agent->isConnected());
    ExpectAlice(dc_, users->findUserByUID(dc_.user("alice")->uid, torvic::COPS_REFRESH));
    EXPECT_TRUE(users->findUserByName("nosuchuser", torvic::COPS_REFRESH).isNull());
    torvic::ADObjectList groups = users->fetchGroups(cached, torvic::COPS_DEFAULTS);
    EXPECT_EQ(groups.size(), 2u);
    // Cache only: a miss is "not found", never a failure.
    EXPECT_TRUE(users->findUserByName("bob", torvic::COPS_CACHE_ONLY).isNull());
    ExpectAlice(dc_, users->findUserByName("alice", torvic::COPS_CACHE_ONLY));
    // Nothing cached: the failure shows.
    EXPECT_TRUE(Unavailable([&] { users->findUserByName("bob", torvic::COPS_DEFAULTS); }));
    agent->setDCCache(nullptr);
  });
}

TEST_F(AgentTest, StartsDisconnectedWhileNoKdcAnswers) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  std::string conf = tmp.write(
      "krb5.conf", "[libdefaults]\n default_realm = " + dc_.realm() +
                       "\n dns_lookup_kdc = false\n rdns = false\n[realms]\n " + dc_.realm() +
                       " = {\n  kdc = 127.0.0.1:" + std::to_string(torvictest::FreeLoopbackPort()) +
                       "\n }\n");
  Run([&] {
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    ADAgent* agent = StartAgent(dc_, {});
    EXPECT_TRUE(agent->isStartupComplete());
    EXPECT_FALSE(agent->isConnected());
    EXPECT_TRUE(Unavailable([] {
      UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_NOCACHE);
    }));
    // The KDC returns: the next refresh gets the ticket and binds.
    unsetenv("KRB5_CONFIG");
    EXPECT_FALSE(agent->refreshBindings());
    EXPECT_TRUE(agent->isConnected());
    ExpectAlice(dc_,
                UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_NOCACHE));
  });
}

TEST_F(AgentTest, KeytabThatDoesNotWorkStopsTheStart) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  std::string bad = tmp.write("bad.keytab", "");
  Run([&] {
    AgentSettings s;
    s.keytab = bad;
    Configure(dc_, s);
    // Creation authenticates: no agent is left behind.
    EXPECT_THROW(ADAgent::GetADAgent(true), KerberosException);
    EXPECT_EQ(ADAgent::GetADAgent(false), nullptr);
    // An agent built directly fails its start.
    ADAgent agent(torvic::ADAgentConfig::FromSettings());
    try {
      agent.start();
      ADD_FAILURE() << "started with a keytab that does not work";
    } catch (const BaseException& e) {
      EXPECT_EQ(e.rc(), BE_PROCESS_AUTHENTICATION);
    }
    EXPECT_FALSE(agent.isStartupComplete());
    EXPECT_FALSE(agent.isConnected());
  });
}

TEST_F(AgentTest, ProcessWideAgentOnlyWhenAskedToCreate) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    EXPECT_EQ(ADAgent::GetADAgent(false, true), nullptr);
    EXPECT_THROW(ADAgent::GetADAgent(false, false), BaseException);
    // No agent: the host is not joined.
    try {
      UserObjectHelper::GetObjectHelper()->findUserByName("alice", torvic::COPS_DEFAULTS);
      ADD_FAILURE() << "no exception";
    } catch (const BaseException& e) {
      EXPECT_EQ(e.rc(), BE_NOT_JOINED);
    }
    Configure(dc_, {});
    ADAgent* a = ADAgent::GetADAgent(true);
    EXPECT_EQ(ADAgent::GetADAgent(false), a);
    // Its machine ticket is the process's machine credential cache.
    a->start();
    EXPECT_EQ(::Krb5CredentialsCache::GetMachineCCache().rfind("MEMORY:", 0), 0u);
    ADAgent::DeleteADAgent();
    EXPECT_EQ(ADAgent::GetADAgent(false), nullptr);
    EXPECT_EQ(::Krb5CredentialsCache::GetMachineCCache(), "");
  });
}

TEST_F(AgentTest, ClockFollowsTheDomainOnTheSchedule) {
  TEST_DC_OR_SKIP(dc_);
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(dc_, relay);
    ASSERT_TRUE(agent->isConnected());
    TimeSyncScheduler* s = TimeSyncScheduler::getScheduler();
    HostClock clock(-1000);
    auto expectDueIn = [&](long seconds) {
      EXPECT_NEAR(static_cast<double>(zolt::Now() + seconds), static_cast<double>(s->value()), 1);
    };
    // A new process synchronises at the first chance.
    s->setValue(0);
    s->syncIfScheduled();
    ASSERT_EQ(1u, clock.steps().size());
    EXPECT_NEAR(0, clock.offset(), 2);
    expectDueIn(torvic::TIME_SYNC_INTERVAL);
    // Not due: neither the schedule nor a request's check does anything.
    clock.setOffset(100);
    s->syncIfScheduled();
    s->syncIfForced();
    EXPECT_EQ(1u, clock.steps().size());
    // Due once the interval has passed.
    clock.setOffset(torvic::TIME_SYNC_INTERVAL + 10);
    s->syncIfScheduled();
    EXPECT_EQ(2u, clock.steps().size());
    // A clock set back by more than an interval is synchronised at once.
    clock.setOffset(-2 * torvic::TIME_SYNC_INTERVAL);
    s->syncIfScheduled();
    EXPECT_EQ(3u, clock.steps().size());
    // A Kerberos clock error makes the next request synchronise.
    clock.setOffset(-1000);
    KerberosException skew(KRB5KRB_AP_ERR_SKEW, "skew", __FILE__, __LINE__, "KerberosException");
    s->syncIfForced();
    EXPECT_EQ(4u, clock.steps().size());
    EXPECT_NEAR(0, clock.offset(), 2);

    // The controller gone: an error, and no new attempt before the retry
    // time, however many requests check.
    relay.down();
    clock.setOffset(-1000);
    s->forceSync();
    EXPECT_THROW(s->syncIfForced(), LDAPException);
    expectDueIn(torvic::TIME_SYNC_RETRY);
    s->syncIfForced();
    s->syncIfScheduled();
    relay.up();
    clock.setOffset(-1000 + torvic::TIME_SYNC_RETRY + 1);
    s->syncIfScheduled();
    EXPECT_EQ(5u, clock.steps().size());

    // Switched off: the clock is left alone and the schedule goes on.
    torvic::Props().setProperty(torvic::PN::SNTP_ENABLED, "false");
    clock.setOffset(-1000);
    s->forceSync();
    s->syncIfForced();
    EXPECT_EQ(5u, clock.steps().size());
    expectDueIn(torvic::TIME_SYNC_INTERVAL);
  });
}

}  // namespace
