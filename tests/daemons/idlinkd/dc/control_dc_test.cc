// Control requests of the daemon program against the test domain controller:
// the ping's binding states, the cache flush with the controller reachable
// and not, the ordered stop that a shutdown request begins, and the settings
// reload's web proxy and FIPS keytab clean-up. The ping's
// states of an agent starting and of a binding closed by ageing are served
// in the test's process, whose clock the case steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "daemons/idlinkd/background/agent_services.h"
#include "harness/mirx2_client.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/daemons/idlinkd/cloud/cloud_peers.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "tests/daemons/idlinkd/front/direct_connection.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "tests/platform/libulmo/keytab_keys.h"
#include "ulmo/daemon_paths.h"
#include "zolt/clock.h"

namespace {

using namespace daemonrun;
using harness::Mirx2Item;
using harness::Mirx2Outcome;
using harness::Mirx2Request;
typedef Mirx2Item I;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class ControlDc : public DaemonFixture {};

TEST_F(ControlDc, PingNamesTheConnectedControllerAndFlushIsDone) {
  InDaemonNamespace("", [this] {
    Start();
    Mirx2Outcome ping;
    ASSERT_TRUE(WaitFor([&ping] {
      ping = Mirx2Request(kSocket2, 100);
      return ping.kind == Mirx2Outcome::kReply && ping.items.size() == 5 &&
             ping.items[0] == I::Int32(0) && ping.items[1] == I::Int32(0);
    })) << ping << ReadAll(kLog);
    ASSERT_TRUE(ping.items[2].text.has_value());
    EXPECT_NE(std::string::npos, Lower(*ping.items[2].text).find(Lower(dc_.host()))) << ping;
    EXPECT_EQ(I::Int32(0), ping.items[3]);
    EXPECT_EQ(ping.items[2], ping.items[4]);  // one binding serves both

    Mirx2Outcome flush = Mirx2Request(kSocket2, 101);
    ASSERT_EQ(Mirx2Outcome::kReply, flush.kind) << flush;
    EXPECT_EQ(harness::Mirx2Items{I::Int32(0)}, flush.items);
    EXPECT_TRUE(WaitFor([] { return ReadAll(kLog).find("Object Cache is flushed!") != std::string::npos; }));
  });
}

TEST_F(ControlDc, FlushWithTheControllerUnreachableAnswersFailed) {
  // The only controller named is a port where nothing listens.
  InDaemonNamespace(std::string(torvic::PN::AGENT_DC_STATIC) + ": 127.0.0.1:1\n" +
                        torvic::PN::AGENT_DC_USE_DNS + ": false\n",
                    [] {
                      Start();
                      Mirx2Outcome flush = Mirx2Request(kSocket2, 101);
                      ASSERT_EQ(Mirx2Outcome::kReply, flush.kind) << flush;
                      EXPECT_EQ(harness::Mirx2Items{I::Int32(3)}, flush.items) << ReadAll(kLog);
                    });
}

TEST_F(ControlDc, ShutdownRequestStopsTheDaemonInOrder) {
  InDaemonNamespace("", [] {
    pid_t pid = Start();
    Mirx2Outcome stop = Mirx2Request(kSocket2, 102);
    ASSERT_EQ(Mirx2Outcome::kReply, stop.kind) << stop;
    EXPECT_EQ(harness::Mirx2Items{I::Int32(0)}, stop.items);
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); })) << ReadAll(kLog);
    std::string log = ReadAll(kLog);
    size_t stopping = log.find("idlinkd is stopping");
    size_t agent = log.find("IDLinkd shutdown: deleting agent");
    size_t server = log.find("IDLinkd shutdown: deleting server");
    EXPECT_NE(std::string::npos, stopping) << log;
    EXPECT_LT(stopping, agent) << log;
    EXPECT_LT(agent, server) << log;
    EXPECT_NE(Mirx2Outcome::kReply, Mirx2Request(kSocket2, 100).kind);
  });
}

// A reload (104) takes a changed web proxy for the next cloud request, and
// then a direct connection, without a flush or a restart.
TEST_F(ControlDc, ReloadTakesAChangedCloudProxyForTheNextRequest) {
  InDaemonNamespace("", [this] {
    const std::string policy =
        R"({"success": true, "Result": {"SessionId": "S1", "TenantId": "T1", "Version": "1.0",)"
        R"( "Challenges": [{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}]}})";
    const std::string start = cloudtest::Step("POST", "/security/StartAuthentication", policy);
    cloudtest::CloudPeer peer(cloudtest::Scenario({start, start, start}));
    cloudtest::TinyProxy first, second;
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(peer.port());
    auto configure = [&](const std::string& route) {
      std::ofstream(torvic::OSTREL_CONF_PATH)
          << Conf(dc_, ZoneConf(dc_, "cloud.rest.version: 1.0\n"
                                     "idlinkd.legacyzone.mfa.cloudurl: " + peer.url("/") + "\n"
                                     "idlinkd.cloud.cert.store: " + peer.caFile() + "\n" + route));
    };
    // Each start is one request to the platform, through the proxy in use.
    auto startThrough = [&](const char* what) -> std::pair<size_t, size_t> {
      Mirx2Outcome out =
          Mirx2Request(kSocket2, 1300, {I::String("alice"), I::String("sshd"), I::Int32(0)});
      EXPECT_EQ(Mirx2Outcome::kReply, out.kind) << what << " " << out;
      EXPECT_FALSE(out.items.empty()) << what;
      if (!out.items.empty()) {
        EXPECT_EQ(I::Int32(2), out.items[0]) << what << ": a challenge " << out;
      }
      return {cloudtest::Count(first.log(), target), cloudtest::Count(second.log(), target)};
    };
    const harness::Mirx2Items kDone = {I::Int32(0)};

    configure("cloud.proxy.server: " + first.address() + "\n");
    Start();
    EXPECT_EQ(std::make_pair(size_t(1), size_t(0)), startThrough("the first proxy"))
        << first.log() << ReadAll(kLog);

    configure("cloud.proxy.server: " + second.address() + "\n");
    ASSERT_EQ(kDone, Mirx2Request(kSocket2, 104).items);
    EXPECT_EQ(std::make_pair(size_t(1), size_t(1)), startThrough("the changed proxy"))
        << second.log() << ReadAll(kLog);

    configure("cloud.proxy.server: " + second.address() + "\ncloud.direct.connection: true\n");
    ASSERT_EQ(kDone, Mirx2Request(kSocket2, 104).items);
    EXPECT_EQ(std::make_pair(size_t(1), size_t(1)), startThrough("a direct connection"));
    EXPECT_EQ(3u, peer.requests().size());
  });
}

// In FIPS mode a reload (104) removes an RC4 key that the machine keytab
// gained after the start; the AES keys stay and the daemon goes on.
TEST_F(ControlDc, ReloadInFipsModeRemovesTheKeytabsRc4Key) {
  const std::string keytab = "/etc/ostrel/fips.keytab";
  InDaemonNamespace("fips.mode.enable: true\nkrb5.keytab.name: " + keytab + "\n", [&] {
    {
      std::ifstream in(dc_.keytab(), std::ios::binary);
      std::ofstream(keytab, std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(keytab.c_str(), 0600));
    Start();
    ASSERT_TRUE(WaitFor([] {
      Mirx2Outcome ping = Mirx2Request(kSocket2, 100);
      return ping.kind == Mirx2Outcome::kReply && ping.items.size() == 5 &&
             ping.items[1] == I::Int32(0);
    })) << ReadAll(kLog);
    keytabtest::KeyList kept;
    for (const auto& k : keytabtest::Keys(keytab)) {
      if (k.second == ENCTYPE_AES256_CTS_HMAC_SHA1_96 || k.second == ENCTYPE_AES128_CTS_HMAC_SHA1_96)
        kept.insert(k);
    }
    ASSERT_FALSE(kept.empty()) << "the machine's AES keys";
    keytabtest::AddRandomKeys(keytab, dc_.machinePrincipal(), 77, {ENCTYPE_ARCFOUR_HMAC});
    ASSERT_EQ(1u, keytabtest::Keys(keytab).count({77, ENCTYPE_ARCFOUR_HMAC}));

    ASSERT_EQ(harness::Mirx2Items{I::Int32(0)}, Mirx2Request(kSocket2, 104).items);
    keytabtest::KeyList after = keytabtest::Keys(keytab);
    for (const auto& k : after) EXPECT_NE(ENCTYPE_ARCFOUR_HMAC, k.second) << "vno " << k.first;
    for (const auto& k : kept) EXPECT_EQ(kept.count(k), after.count(k)) << "AES key vno " << k.first;
    struct stat st;
    ASSERT_EQ(0, stat(keytab.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the rewritten keytab stays private";
    EXPECT_EQ(0, ControlPing());
    EXPECT_EQ(harness::Mirx2Items{I::Int32(0)}, Mirx2Request(kSocket2, 101).items)
        << "the directory is still reached with the kept keys " << ReadAll(kLog);
  });
}

// The ping served in this process with the process-wide agent bound to the
// test controller through a relay.
class ControlDcAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ISOLATED_OR_SKIP();
    TEST_DC_OR_SKIP(dc_);
  }
  void Run(const std::function<void()>& body) {
    EXPECT_TRUE(RunWithDcLog(dc_, [&] {
      dc_.exportEnv();
      mkdir("/var/ostrel/sock", 0755);
      body();
    }));
  }
  harness::TestDc dc_;
};

harness::Mirx2Items PingItems(int32_t daemon, int32_t dc, const std::optional<std::string>& name) {
  return {I::Int32(daemon), I::Int32(dc), I::String(name), I::Int32(dc), I::String(name)};
}

TEST_F(ControlDcAgent, PingAnswersStartingWhileTheAgentStarts) {
  Run([this] {
    // A controller that accepts and never answers holds the start in its bind.
    TcpRelay silent(389, true);
    std::thread start([this, &silent] { StartAgentBehind(dc_, silent); });
    torvic::ADAgent* agent = nullptr;
    EXPECT_TRUE(WaitFor([&agent] {
      agent = torvic::ADAgent::GetADAgent(false, true);
      return agent != nullptr && agent->isStartingUp();
    }));
    directconn::DirectConnection d("/var/ostrel/sock/direct");
    Mirx2Outcome starting = d.serveOne(100);
    silent.down();  // the bind fails: the agent starts disconnected
    start.join();
    ASSERT_EQ(Mirx2Outcome::kReply, starting.kind) << starting;
    EXPECT_EQ(PingItems(1, 3, std::nullopt), starting.items);
    ASSERT_NE(nullptr, agent);
    ASSERT_TRUE(agent->isStartupComplete());
    Mirx2Outcome started = d.serveOne(100);
    ASSERT_EQ(Mirx2Outcome::kReply, started.kind) << started;
    ASSERT_EQ(5u, started.items.size()) << started;
    EXPECT_EQ(I::Int32(0), started.items[0]);
    EXPECT_EQ(I::Int32(2), started.items[1]);  // disconnected
    EXPECT_EQ(I::Int32(2), started.items[3]);
  });
}

TEST_F(ControlDcAgent, PingTellsABindingClosedByAgeingIdleUntilTheNextRead) {
  Run([this] {
    TcpRelay relay(389);
    torvic::ADAgent* agent = StartAgentBehind(dc_, relay);
    ASSERT_TRUE(agent->isConnected());
    // A stopped clock: each step's idle time is exactly its offset from the
    // read at offset 0 below (on the machine's clock a second could tick
    // in between, and "less than the age" would be the age).
    const time_t base = time(nullptr);
    std::atomic<long> offset{0};
    zolt::SetClock([&] { return base + offset.load(); });
    struct RestoreClock {
      ~RestoreClock() { zolt::SetClock(nullptr); }
    } restore;
    torvic::Props().setProperty(torvic::PN::BINDING_IDLE_AGE, "60");
    torvic::AgentServices& services = torvic::AgentServices::Get();
    directconn::DirectConnection d("/var/ostrel/sock/direct");
    const harness::Mirx2Items connected = PingItems(0, 0, dc_.host());
    const harness::Mirx2Items idle = PingItems(0, 1, dc_.host());
    ASSERT_GE(services.domainLevel(agent), 0);  // the binding's last use
    const struct {
      const char* what;
      long offset;
      bool read;  // a directory read before the ageing step
      const harness::Mirx2Items& ping;
    } steps[] = {
        {"just bound", 0, false, connected},
        {"unused for less than the age", 59, false, connected},
        {"unused for the age", 61, false, idle},
        {"read again", 61, true, connected},
        {"unused again", 122, false, idle},
    };
    for (const auto& s : steps) {
      offset = s.offset;
      if (s.read) {
        EXPECT_GE(services.domainLevel(agent), 0) << s.what;
      }
      services.ageBindings();
      Mirx2Outcome o = d.serveOne(100);
      ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << s.what << ": " << o;
      EXPECT_EQ(s.ping, o.items) << s.what;
    }
    EXPECT_TRUE(agent->isConnectionHealthy());
  });
}

}  // namespace
