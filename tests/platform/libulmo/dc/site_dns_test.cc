// The host's site, its records in the domain's DNS, binding ageing and the
// reachability check, against the test domain controller. The DNS cases use
// a computer account of their own ("dnshost") and a reverse zone of their own
// (77.0.0.127.in-addr.arpa), so no other test sees their records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dc/test_dc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dns_update.h"
#include "platform/libulmo/dns/host_address.h"
#include "platform/libulmo/dns/site.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::ADAgent;
using torvic::IpAddress;
using torvictest::RunTool;

const char* const kDnsKeytab = "/var/ostrel/dnshost.keytab";
// Holds 127.0.77.x only: 127.0.0.1, the address of every test host, has no
// reverse zone, so the records other tests' hosts write stay apart.
const char* const kReverseZone = "77.0.127.in-addr.arpa";

IpAddress Ip(const std::string& text) {
  IpAddress a;
  EXPECT_TRUE(IpAddress::parse(text, &a)) << text;
  return a;
}

// dig's short answer, one record a line.
std::string Dig(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"dig", "+short", "@127.0.0.1"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(0, RunTool(argv, "", &out)) << out;
  return out;
}

// Private credential caches the DNS update left in /tmp.
int LeftOvers() {
  int n = 0;
  if (DIR* d = opendir("/tmp")) {
    while (struct dirent* e = readdir(d)) n += strncmp(e->d_name, "ostrel-dns.", 11) == 0;
    closedir(d);
  }
  return n;
}

class SiteDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs the body in a namespace that reaches the DC by name, with a private
  // /tmp and the system directories.
  void Run(const std::function<void()>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.systemDirs().tmpfs("/tmp");
    // A tree or DC run directory under /tmp stays visible over the new /tmp.
    iso.bind(OSTREL_SOURCE_DIR, OSTREL_SOURCE_DIR);
    iso.bind(OSTREL_BINARY_DIR, OSTREL_BINARY_DIR);
    iso.bind(dc_.runDir(), dc_.runDir());
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      setenv("KRB5CCNAME", "FILE:/var/ostrel/tools.cc", 1);  // the tools' own cache
      body();
      ADAgent::DeleteADAgent();
    }));
  }

  // The process-wide agent as `principal` with `keytab`; `staticDc` "" for
  // discovery by DNS.
  ADAgent* Start(const std::string& principal, const std::string& keytab,
                 const std::string& staticDc = std::string()) {
    torvic::Properties& p = torvic::Props();
    p.setProperty(torvic::PN::AGENT_DOMAIN, dc_.var("DC_DNS_DOMAIN"));
    p.setProperty(torvic::PN::AGENT_DC_STATIC, staticDc);
    p.setProperty(torvic::PN::AGENT_DC_USE_DNS, staticDc.empty() ? "true" : "false");
    p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, keytab);
    p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, principal);
    p.setProperty(torvic::PN::LDAP_CONNECT_TIMEOUT, "5");
    p.setProperty(torvic::PN::AGENT_RECONNECT_INTERVAL, "0");
    ADAgent* agent = ADAgent::GetADAgent(true);
    EXPECT_NE(nullptr, agent);
    if (agent != nullptr) agent->start();
    return agent;
  }

  // The keytab of "dnshost" from its fixture password (computers take the
  // salt of their host service name).
  void MakeDnsKeytab() {
    const harness::DcComputer* host = dc_.computer("dnshost");
    ASSERT_NE(nullptr, host);
    const std::string salt = dc_.realm() + "hostdnshost." + dc_.var("DC_DNS_DOMAIN");
    std::string script;
    for (const char* e : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"}) {
      script += "addent -password -p DNSHOST$@" + dc_.realm() + " -k 1 -e " + e + " -s " + salt +
                "\n" + host->password + "\n";
    }
    script += std::string("wkt ") + kDnsKeytab + "\nquit\n";
    ASSERT_EQ(0, RunTool({"ktutil"}, script));
    chmod(kDnsKeytab, 0600);
  }

  // Runs samba-tool as the domain's administrator; an object left by an
  // earlier case of the same DC run counts as made.
  void Admin(std::vector<std::string> argv) {
    argv.push_back("-U");
    argv.push_back("Administrator%" + dc_.adminPassword());
    std::string out;
    int rc = RunTool(argv, "", &out);
    EXPECT_TRUE(rc == 0 || out.find("EXIST") != std::string::npos ||
                out.find("exist") != std::string::npos)
        << out;
  }

  harness::TestDc dc_;
};

TEST_F(SiteDnsTest, SiteFromSubnetsElseTheControllersOwn) {
  Run([&] {
    ADAgent* agent = Start(dc_.machinePrincipal(), dc_.keytab());
    ASSERT_TRUE(agent->isConnected());
    // No subnet holds this host's addresses: the controller's site.
    EXPECT_EQ("Default-First-Site-Name", agent->site());

    // A subnet that holds none of this machine's addresses, so that the
    // hosts of other tests keep their site.
    std::string lab, other;
    for (const char* net : {"198.51.100.0/24", "203.0.113.0/24", "100.64.77.0/24"}) {
      torvic::IpSubnet s;
      ASSERT_TRUE(torvic::IpSubnet::parse(net, &s));
      bool mine = false;
      for (const IpAddress& a : torvic::InterfaceAddresses()) mine = mine || s.contains(a);
      if (mine) continue;
      if (lab.empty()) {
        lab = net;
      } else if (other.empty()) {
        other = net;
      }
    }
    ASSERT_FALSE(other.empty());
    const std::string inLab = lab.substr(0, lab.rfind('.')) + ".9";
    const std::string outside = other.substr(0, other.rfind('.')) + ".9";
    Admin({"samba-tool", "sites", "create", "OstrelLab", "-H", "ldap://" + dc_.host()});
    Admin({"samba-tool", "sites", "subnet", "create", lab, "OstrelLab", "-H",
           "ldap://" + dc_.host()});
    EXPECT_EQ("OstrelLab", agent->lookupSite({Ip(inLab)}));
    EXPECT_EQ("OstrelLab", agent->lookupSite({Ip(outside), Ip(inLab)}));
    EXPECT_EQ("Default-First-Site-Name", agent->lookupSite({Ip(outside)}));
    EXPECT_EQ("Default-First-Site-Name", agent->lookupSite({}));
    // The agent's own answer is the one found at connection time.
    EXPECT_EQ("Default-First-Site-Name", agent->site());
  });
}

TEST_F(SiteDnsTest, HostRecordsAreWrittenAsTheMachineAndReadBack) {
  Run([&] {
    MakeDnsKeytab();
    Admin({"samba-tool", "dns", "zonecreate", dc_.host(), kReverseZone});
    ADAgent* agent = Start("DNSHOST$@" + dc_.realm(), kDnsKeytab);
    ASSERT_TRUE(agent->isConnected());

    torvic::DnsRegistration r = torvic::HostDnsRegistration(*agent);
    EXPECT_EQ("dnshost.example.test", r.fqdn);  // the computer object's dNSHostName
    // The controller is reached over loopback, which is no address to give
    // other hosts: the interface's own one.
    std::vector<IpAddress> own = torvic::InterfaceAddresses();
    ASSERT_FALSE(own.empty());
    const IpAddress hostAddress = own.front().family == AF_INET || own.size() == 1
                                      ? own.front()
                                      : *std::find_if(own.begin(), own.end(), [](const IpAddress& a) {
                                          return a.family == AF_INET;
                                        });
    EXPECT_EQ(hostAddress.toString(), r.address.toString());
    EXPECT_EQ(kDnsKeytab, r.keytab);
    EXPECT_EQ("example.test", torvic::FindDnsZone(r.fqdn));
    EXPECT_EQ(kReverseZone, torvic::FindDnsZone(Ip("127.0.77.7").reverseName()));
    EXPECT_EQ("", torvic::FindDnsZone("5.4.0.198.in-addr.arpa"));

    // An address with a reverse zone: both records.
    r.address = Ip("127.0.77.7");
    torvic::UpdateDnsRecords(r);
    EXPECT_EQ("127.0.77.7\n", Dig({"dnshost.example.test", "A"}));
    EXPECT_EQ("dnshost.example.test.\n", Dig({"-x", "127.0.77.7"}));

    // The host's own address replaces it.
    torvic::RegisterHostInDns(*agent);
    const std::string type = hostAddress.family == AF_INET ? "A" : "AAAA";
    EXPECT_EQ(hostAddress.toString() + "\n", Dig({"dnshost.example.test", type}));
    EXPECT_EQ("", Dig({"-x", "127.0.77.7"}));  // the earlier address's pointer is gone
    bool answered = false;
    std::vector<IpAddress> now =
        torvic::LookupDnsAddresses("dnshost.example.test", hostAddress.family, &answered);
    EXPECT_TRUE(answered);
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(hostAddress, now.front());
    // The check finds the record current and asks to be run in an hour.
    EXPECT_EQ(3600, torvic::DnsBackground(agent));
    EXPECT_EQ(300, torvic::DnsBackground(nullptr));

    // Another host's record is not the machine's to write.
    torvic::DnsRegistration other = r;
    other.fqdn = dc_.host();
    other.address = Ip("127.0.0.66");
    try {
      torvic::UpdateDnsRecords(other);
      ADD_FAILURE() << "no exception";
    } catch (const BaseException& e) {
      EXPECT_EQ(BE_PERMISSION, e.rc()) << e.what();
    }
    EXPECT_EQ("127.0.0.1\n", Dig({dc_.host(), "A"}));

    // Without usable keys nothing is sent.
    torvic::DnsRegistration nokeys = r;
    nokeys.keytab = "/var/ostrel/missing.keytab";
    nokeys.address = Ip("127.0.0.55");
    EXPECT_THROW(torvic::UpdateDnsRecords(nokeys), TORVICException);
    EXPECT_EQ(hostAddress.toString() + "\n", Dig({"dnshost.example.test", type}));
    // A name in no zone of the domain.
    torvic::DnsRegistration nozone = r;
    nozone.fqdn = "dnshost.elsewhere.invalid";
    EXPECT_THROW(torvic::UpdateDnsRecords(nozone), torvic::DNSUnavailableException);
    EXPECT_EQ(0, LeftOvers());
  });
}

TEST_F(SiteDnsTest, IdleBindingsCloseAndReopenAndALostControllerIsNoticed) {
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent =
        Start(dc_.machinePrincipal(), dc_.keytab(), dc_.host() + ":" + std::to_string(relay.port()));
    ASSERT_TRUE(agent->isConnected());
    const std::string site = agent->site();
    EXPECT_FALSE(site.empty());

    // The host's time, stepped ahead by the case instead of waited for.
    std::atomic<time_t> ahead{0};
    zolt::SetClock([&] { return time(nullptr) + ahead.load(); });
    EXPECT_FALSE(agent->ageBindings(600));  // just used
    EXPECT_FALSE(agent->ageBindings(0));    // ageing off
    ahead += 2;
    EXPECT_TRUE(agent->ageBindings(1));
    // Closed, yet connected: the next read opens a binding at once.
    EXPECT_TRUE(agent->isConnected());
    EXPECT_TRUE(agent->isConnectionHealthy());
    EXPECT_EQ(dc_.host(), agent->getServer());
    EXPECT_FALSE(agent->ageBindings(1));  // nothing open to close
    EXPECT_FALSE(agent->search("(sAMAccountName=alice)", {"cn"}).empty());
    EXPECT_EQ(site, agent->site());
    ahead += 2;
    EXPECT_TRUE(agent->ageBindings(1));  // the reopened one ages again
    zolt::SetClock(nullptr);

    // The reachability check: fine while the controller answers ...
    EXPECT_TRUE(agent->refreshNetworkState());
    EXPECT_FALSE(agent->search("(sAMAccountName=bob)", {"cn"}).empty());
    EXPECT_TRUE(agent->refreshNetworkState());
    // ... and a controller gone makes the agent disconnected.
    relay.down();
    // The relay's thread may hold the closed listener until it wakes.
    bool lost = false;
    for (int i = 0; i < 30 && !lost; ++i) {
      lost = !agent->refreshNetworkState();
      if (!lost) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(agent->isConnected());
    EXPECT_FALSE(agent->isNetworkHealthy());
    EXPECT_NE(std::string::npos,
              agent->getNetworkState().snapshot().lastError.find("does not answer"));
    EXPECT_FALSE(agent->refreshNetworkState());  // nothing to check while disconnected
    relay.up();
    EXPECT_FALSE(agent->refreshBindings());  // connected again
    EXPECT_TRUE(agent->isConnected());
    EXPECT_TRUE(agent->refreshNetworkState());
  });
}

}  // namespace
