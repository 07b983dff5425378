// bg-SECOND's credential work and the health reports of a connected agent
// whose controller goes away: the controller is reached through a relay
// that the test stops (the shared test DC keeps running).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/background_cycles.h"
#include "daemons/idlinkd/background/cache_cleanup.h"
#include "daemons/idlinkd/background/heartbeat.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using torvic::ADAgent;
using torvictest::RunTool;

int Count(const std::string& text) {
  int n = 0;
  for (const std::string& l : DcTestLogLines()) n += l.find(text) != std::string::npos;
  return n;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SchedOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }
  void Run(const std::function<void()>& body) {
    EXPECT_TRUE(RunWithDcLog(dc_, [&] {
      dc_.exportEnv();
      body();
    }));
  }
  ADAgent* StartBehind(const TcpRelay& relay) { return StartAgentBehind(dc_, relay); }
  harness::TestDc dc_;
};

TEST_F(SchedOffline, HeartbeatAndCacheCleanupSayDisconnectedOnceTheControllerIsGone) {
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnectionHealthy());
    torvic::EmitHeartBeatMsg();
    torvic::CacheCleanUp();
    EXPECT_EQ(1, Count(" Mode=connected"));
    EXPECT_EQ(1, Count("cache cleanup done"));
    EXPECT_EQ(0, Count("cache cleanup done (disconnected)"));

    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isConnectionHealthy());
    torvic::EmitHeartBeatMsg();
    torvic::CacheCleanUp();
    EXPECT_EQ(1, Count(" LastPasswordSet= Mode=disconnected"));
    EXPECT_EQ(1, Count("cache cleanup done (disconnected)"));
    EXPECT_EQ(0, Count("Get heart beat information failed"));

    // Back again: both say so.
    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isConnectionHealthy());
    torvic::EmitHeartBeatMsg();
    torvic::CacheCleanUp();
    EXPECT_EQ(2, Count(" Mode=connected"));
    EXPECT_EQ(1, Count("cache cleanup done (disconnected)"));
  });
}

TEST_F(SchedOffline, MachineCredentialsAreRenewedAndKeptWhenNoKdcAnswers) {
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnectionHealthy());
    torvic::AgentServices& services = torvic::AgentServices::Get();
    std::string first = Krb5CredentialsCache::GetMachineCCache();
    ASSERT_FALSE(first.empty());
    services.renewKrb5Credentials(agent);
    std::string second = Krb5CredentialsCache::GetMachineCCache();
    EXPECT_NE(second, first);
    // The new ticket binds: a reconnect with it reads the directory.
    agent->disconnectBindings();
    EXPECT_FALSE(agent->search("(objectClass=*)", {"currentTime"}, "", 0).empty());

    // No KDC: the renewal fails with the Kerberos code, the ticket stays.
    std::string conf = "/var/ostrel/nokdc.conf";
    std::ofstream(conf) << "[libdefaults]\n default_realm = " << dc_.realm()
                        << "\n dns_lookup_kdc = false\n[realms]\n " << dc_.realm()
                        << " = {\n  kdc = 127.0.0.1:9\n }\n";
    std::string saved = getenv("KRB5_CONFIG") ? getenv("KRB5_CONFIG") : "";
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    EXPECT_THROW(services.renewKrb5Credentials(agent), KerberosException);
    setenv("KRB5_CONFIG", saved.c_str(), 1);
    EXPECT_EQ(Krb5CredentialsCache::GetMachineCCache(), second);
    agent->disconnectBindings();
    EXPECT_FALSE(agent->search("(objectClass=*)", {"currentTime"}, "", 0).empty());

    // The bg-SECOND step logs the failure and tries again next cycle.
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    time_t start = time(nullptr);
    torvic::SecondCycle cycle(start);
    torvic::Props().setProperty(torvic::PN::KRB5CC_CLEAN_INTERVAL, "0");
    cycle.run(start, agent);
    EXPECT_EQ(0, cycle.lastKrb5Renew);
    EXPECT_EQ(1, Count("Krb5 Cache renewal failed with error = "));
    setenv("KRB5_CONFIG", saved.c_str(), 1);
    cycle.run(start + 30, agent);
    EXPECT_EQ(start + 30, cycle.lastKrb5Renew);
    EXPECT_EQ(1, Count("Krb5 Cache renewal failed"));
  });
}

TEST_F(SchedOffline, SecondCycleCleansEndedUserCachesAndUnusedKeytabs) {
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    torvic::Properties& p = torvic::Props();
    p.setProperty(torvic::PN::KRB5_CCACHE_FILE_NAME, "FILE:/var/ostrel/krb5cc_%{uid}");
    p.setProperty(torvic::PN::KRB5_INFINITE_RENEWAL_USERS, "alice");
    const harness::DcAccount* alice = dc_.user("alice");
    const harness::DcAccount* bob = dc_.user("bob");
    // Real caches: alice's live; bob's ticket asked for two seconds only.
    for (const harness::DcAccount* u : {alice, bob}) {
      std::string cc = "/var/ostrel/krb5cc_" + std::to_string(u->uid);
      std::vector<std::string> args = {"kinit", "-c", "FILE:" + cc};
      if (u == bob) args.insert(args.end(), {"-l", "2s"});
      args.push_back(u->name + "@" + dc_.realm());
      ASSERT_EQ(0, RunTool(args, u->password + "\n"));
      ASSERT_EQ(0, chown(cc.c_str(), u->uid, u->gid));
    }
    ASSERT_EQ(0, mkdir(USER_KEYTAB_DIR, 0700));
    for (const char* u : {"alice", "bob"}) {
      std::string kt = std::string(USER_KEYTAB_DIR) + "/" + u + ".keytab";
      ASSERT_EQ(0, RunTool({"ktutil"}, std::string("addent -password -p ") + u +
                                           " -k 1 -e aes256-cts-hmac-sha1-96\nx\nwkt " + kt +
                                           "\nquit\n"));
    }
    sleep(3);
    time_t start = time(nullptr);
    torvic::SecondCycle cycle(start);
    cycle.run(start + 31 * 60, agent);  // the clean-up runs an interval after the start
    EXPECT_EQ(start + 31 * 60, cycle.lastKrb5CacheCleanup);
    EXPECT_TRUE(Exists("/var/ostrel/krb5cc_" + std::to_string(alice->uid)));
    EXPECT_FALSE(Exists("/var/ostrel/krb5cc_" + std::to_string(bob->uid)));
    EXPECT_TRUE(Exists(std::string(USER_KEYTAB_DIR) + "/alice.keytab"));
    EXPECT_FALSE(Exists(std::string(USER_KEYTAB_DIR) + "/bob.keytab"));
    EXPECT_EQ(0, Count("cleanup failed"));
  });
}

}  // namespace
