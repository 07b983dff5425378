// The connection's domain, controller and LDAP path services against the
// test domain controller, and the Kerberos configuration the agent writes
// from the domains it found.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/domain_service.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/domain_info.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"
#include "platform/libulmo/ldap/ad_binding_pool.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "tests/daemons/idlinkd/dc/agent_fixture.h"
#include "tests/daemons/idlinkd/requests/login_driver.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using logintest::DriverClient;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

class DomainDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
    dc_.isolate(iso_);
    iso_.systemDirs().file(torvic::OSTREL_CONF_PATH,
                           "agent.domain: " + dc_.var("DC_DNS_DOMAIN") +
                               "\nkrb5.keytab.name: " + dc_.keytab() + "\n");
  }
  torvic::ADAgent* Agent() { return dctest::StartAgent(dc_); }
  std::string Domain() const { return dc_.var("DC_DNS_DOMAIN"); }
  harness::TestDc dc_;
  harness::Isolated iso_;
};

TEST_F(DomainDc, DomainListHasTheJoinedDomainWithItsControllers) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    EXPECT_TRUE(agent->updateDomainInfoMap());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADObjectList domains = client.domains().getDomainList(0);
    ASSERT_EQ(1u, domains.size());
    torvic::ADObject d = *domains.begin();
    EXPECT_TRUE(Same(dc_.baseDn(), d.dn())) << d.dn();
    EXPECT_TRUE(Same(dc_.realm(), d.getString(TORVIC_DOMAIN_NAME, ""))) << d.getString(TORVIC_DOMAIN_NAME, "");
    EXPECT_EQ(Domain(), d.getString(TORVIC_DNS_NAME, ""));
    EXPECT_TRUE(Same("EXAMPLE", d.getString(AD_NETBIOS_NAME, "")));
    EXPECT_EQ(0u, d.getString(AD_OBJECT_SID, "").find("S-1-5-21-")) << d.getString(AD_OBJECT_SID, "");
    EXPECT_EQ(Domain(), d.getString(TORVIC_FOREST_NAME, ""));
    EXPECT_EQ("", d.getString(AD_TRUST_DIRECTION, "x"));
    EXPECT_EQ(0, d.getInt(AD_TRUST_TYPE, -1));
    EXPECT_TRUE(d[TORVIC_DC_LIST].contains(dc_.host())) << dc_.host();
    // At most one controller per domain when asked for one.
    EXPECT_EQ(1u, (*client.domains().getDomainList(1).begin())[TORVIC_DC_LIST].size());

    EXPECT_TRUE(agent->isKnownDomain(dc_.realm(), false));
    EXPECT_FALSE(agent->isKnownDomain("no-such.invalid", false));
    EXPECT_EQ(Domain(), agent->getForest());
    close(peer);
  }));
}

TEST_F(DomainDc, ForestListGroupsTheDomainsOfEachForest) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    ASSERT_TRUE(agent->updateDomainInfoMap());
    // Beside the joined domain: a second domain of its forest, a domain of
    // another (unreachable) forest and an external trust without a forest.
    torvic::DomainMap map = agent->getNetworkState().getDomainMap();
    ASSERT_EQ(1u, map.size());
    map["child." + Domain()].forestName = Domain();
    map["far.invalid"].forestName = "far.invalid";
    map["external.invalid"].forestName = "";
    agent->getNetworkState().setDomainMap(map);
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADObjectList forests = client.domains().getForestList(0);
    ASSERT_EQ(2u, forests.size());
    auto it = forests.begin();
    torvic::ADObject own = *it++;
    torvic::ADObject far = *it;
    EXPECT_EQ(Domain(), own.dn());
    EXPECT_EQ(2u, own[TORVIC_DOMAIN_NAME].size());
    EXPECT_TRUE(own[TORVIC_DOMAIN_NAME].contains(Domain()));
    EXPECT_TRUE(own[TORVIC_DOMAIN_NAME].contains("child." + Domain()));
    EXPECT_TRUE(own[TORVIC_GC_LIST].contains(dc_.host()));
    // (Its alternative UPN suffixes are not checked here: the suffix tests add
    // some to the shared forest for a while.)
    EXPECT_EQ("far.invalid", far.dn());
    EXPECT_TRUE(far[TORVIC_GC_LIST].empty());
    close(peer);
  }));
}

TEST_F(DomainDc, DcInfoNamesTheControllerItsAddressFlagsAndSite) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADObject dc = client.domains().getDCInfo(dc_.host());
    ASSERT_FALSE(dc.isNull());
    EXPECT_EQ(dc_.host(), dc.dn());
    EXPECT_TRUE(dc.getBool(TORVIC_DC_GOOD, false));
    EXPECT_EQ(Domain(), dc.getString(TORVIC_DOMAIN_NAME, ""));
    EXPECT_EQ(Domain(), dc.getString(TORVIC_FOREST_NAME, ""));
    EXPECT_TRUE(Same("EXAMPLE", dc.getString(TORVIC_DC_NBDOMAIN_NAME, "")));
    EXPECT_TRUE(Same("DC1", dc.getString(AD_NETBIOS_NAME, "")));
    EXPECT_EQ("Default-First-Site-Name", dc.getString(TORVIC_DC_SITE, ""));
    unsigned flags = dc.getUInt(TORVIC_DC_FLAGS, 0);
    for (unsigned f : {torvic::DS_PDC_FLAG, torvic::DS_GC_FLAG, torvic::DS_LDAP_FLAG,
                       torvic::DS_DS_FLAG, torvic::DS_KDC_FLAG, torvic::DS_WRITABLE_FLAG}) {
      EXPECT_NE(0u, flags & f) << std::hex << flags << " " << f;
    }
    EXPECT_NE(0u, dc.getUInt(TORVIC_DC_VERSION, 0));
    EXPECT_GE(dc.getInt(TORVIC_DC_LAST_SNIFF, 0), static_cast<int>(time(nullptr)) - 60);
    std::shared_ptr<const torvic::DCInfo> info =
        agent->getNetworkState().getDCInfo(dc_.host(), false);
    ASSERT_TRUE(info != nullptr);
    EXPECT_EQ("127.0.0.1", info->address);
    EXPECT_EQ(dc_.host(), info->name);
    // A domain name finds its controller when any controller will do.
    info = agent->getNetworkState().getDCInfo(dc_.realm(), true);
    ASSERT_TRUE(info != nullptr);
    EXPECT_EQ(dc_.host(), info->name);

    // Names that no controller answers for, or that are not names at all.
    const std::string longLabel(64, 'a');
    for (const std::string& bad :
         {std::string("no-such.invalid"), std::string(""), std::string("bad host"),
          std::string("a..b"), longLabel + ".example.test", std::string(300, 'x'),
          std::string("dc1.example.test\n"), std::string("(objectClass=*)")}) {
      EXPECT_TRUE(client.domains().getDCInfo(bad).isNull()) << bad;
    }
    close(peer);
  }));
}

TEST_F(DomainDc, LdapPathsGiveTheirDomainServerAndCatalogFlag) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    // "" and "$" leave the server to the binding; a path that is not an
    // LDAP URL leaves the catalog flag as it was (here: true).
    const std::string keep = "unchanged";
    struct Case {
      std::string path, domain, server;
      bool isGC;
    } cases[] = {
        {"", Domain(), keep, false},
        {"$", Domain(), keep, true},
        {"ldap://:3268", Domain(), dc_.host(), true},
        {"ldap://", Domain(), dc_.host(), false},
        {"ldap://" + Domain(), Domain(), dc_.host(), false},
        {"ldap://" + dc_.realm() + ":3268/", dc_.realm(), dc_.host(), true},
        {"ldap://" + Domain() + "/" + dc_.baseDn(), Domain(), dc_.host(), false},
        {Domain(), Domain(), dc_.host(), true},
        {dc_.host(), Domain(), dc_.host(), true},
    };
    for (const Case& c : cases) {
      std::string domain, server = keep;
      bool isGC = true;
      client.domains().crackLdapPath(c.path, domain, server, isGC);
      EXPECT_TRUE(Same(c.domain, domain)) << c.path << " -> " << domain;
      EXPECT_EQ(c.server, server) << c.path;
      EXPECT_EQ(c.isGC, isGC) << c.path;
    }
    torvic::PooledBinding joined = client.domains().getLdapBinding("");
    EXPECT_EQ(dc_.host(), joined->server());
    EXPECT_FALSE(joined->isGC());
    // A path's binding reads the object the path names.
    torvic::PooledBinding b =
        client.domains().getLdapBinding("ldap://" + Domain() + "/" + dc_.baseDn());
    torvic::ADObject base = b->fetch(dc_.baseDn(), {"objectSid"}, AD_ALL_OBJECTS);
    ASSERT_FALSE(base.isNull());
    EXPECT_TRUE(Same(dc_.baseDn(), base.dn()));
    EXPECT_TRUE(b->fetch("CN=No Such,"+ dc_.baseDn(), {}, AD_ALL_OBJECTS).isNull());
    torvic::PooledBinding gc = client.domains().getLdapBinding("$");
    EXPECT_TRUE(gc->isGC());
    EXPECT_FALSE(gc->search("", 2, "(sAMAccountName=alice)", {"cn"}).empty());
    // The partitions container of the forest, found through a binding.
    torvic::ADObject parts = client.domains().getPartitionInfo(Domain());
    ASSERT_FALSE(parts.isNull());
    EXPECT_TRUE(Same("CN=Partitions,CN=Configuration," + dc_.baseDn(), parts.dn()));

    // Unknown or malformed paths: LDAPException -9 with the path in the text.
    const std::string longName(600, 'n');
    for (const std::string& bad :
         {std::string("no-such.invalid"), std::string("ldap://no-such.invalid:389/"),
          std::string("ldap://bad host/"), std::string("x y"), longName}) {
      std::string domain, server;
      bool isGC = false;
      try {
        client.domains().crackLdapPath(bad, domain, server, isGC);
        ADD_FAILURE() << bad << " accepted";
      } catch (const LDAPException& e) {
        EXPECT_EQ(-9, e.rc()) << bad;
        EXPECT_STREQ("LDAPException", e.className());
        std::string what = e.what();
        EXPECT_LE(what.size(), 511u);
        EXPECT_EQ(0u, what.find("Parse LDAP path: ")) << what;
        if (bad.size() < 100) {
          EXPECT_EQ("Parse LDAP path: " + bad + " not found", what);
        }
      }
      EXPECT_THROW(client.domains().getLdapBinding(bad), LDAPException) << bad;
    }
    close(peer);
  }));
}

// The catalog connections of this process: what a controller closing them
// looks like to the client.
int DropGlobalCatalogConnections() {
  int dropped = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    int fd = atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    int port = peer.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port)
               : peer.ss_family == AF_INET6
                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                   : 0;
    if (port == torvic::ADCacheBinding::kGcPort && shutdown(fd, SHUT_RDWR) == 0) ++dropped;
  }
  closedir(dir);
  return dropped;
}

TEST_F(DomainDc, PathBindingsAreReusedAgedAndBoundAgainWhenDropped) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADBindingPool& pool = torvic::ADBindingPool::Shared();
    pool.clear();
    time_t now = time(nullptr);
    zolt::SetClock([&] { return now; });
    auto searchAlice = [&] {
      torvic::PooledBinding gc = client.domains().getLdapBinding("$");
      EXPECT_TRUE(gc->isGC());
      EXPECT_EQ(1u, gc->search("", 2, "(sAMAccountName=alice)", {"cn"}).size());
    };
    const unsigned long made = pool.made(), reused = pool.reused();
    searchAlice();
    searchAlice();
    EXPECT_EQ(made + 1, pool.made());
    EXPECT_EQ(reused + 1, pool.reused());
    EXPECT_EQ(1u, pool.idle());
    {
      // Two at once: the second is a binding of its own.
      torvic::PooledBinding a = client.domains().getLdapBinding("$");
      torvic::PooledBinding b = client.domains().getLdapBinding("$");
      EXPECT_NE(a.get(), b.get());
    }
    EXPECT_EQ(made + 2, pool.made());
    EXPECT_EQ(2u, pool.idle());
    // Another path is another key.
    client.domains().getLdapBinding("");
    EXPECT_EQ(made + 3, pool.made());

    // The controller closed the idle connections: the next use binds again
    // and answers, with no error for the caller.
    EXPECT_EQ(2, DropGlobalCatalogConnections());
    searchAlice();
    EXPECT_EQ(made + 3, pool.made());
    EXPECT_EQ(reused + 3, pool.reused());

    // Idle for the limit, or a clock set back: not reused.
    now += torvic::ADBindingPool::kIdleSeconds;
    searchAlice();
    EXPECT_EQ(made + 4, pool.made());
    now -= 3600;
    searchAlice();
    EXPECT_EQ(made + 5, pool.made());

    // A path that gives no binding is the caller's error; nothing is kept.
    const size_t idle = pool.idle();
    EXPECT_THROW(client.domains().getLdapBinding("ldap://no-such.invalid:389/"), LDAPException);
    EXPECT_EQ(idle, pool.idle());
    pool.clear(agent);
    EXPECT_EQ(0u, pool.idle());
    zolt::SetClock(nullptr);
    close(peer);
  }));
}

TEST_F(DomainDc, ServicePrincipalIsCanonicalOrEmpty) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    std::string host = dc_.host();
    std::string upper = host;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ("HOST/" + host + "@" + dc_.realm(), client.domains().getServicePrincipal("HOST/" + upper));
    EXPECT_EQ("ldap/" + host + "@" + dc_.realm(), client.domains().getServicePrincipal("ldap/" + host));
    EXPECT_EQ("host/" + host + "@" + dc_.realm(),
              client.domains().getServicePrincipal("host/" + host + "@" + dc_.realm()));
    // No account holds it: the host being in a known domain does not make it one.
    EXPECT_EQ("", client.domains().getServicePrincipal("HTTP/Web." + Domain() + ":8080"));
    for (const std::string& bad :
         {std::string(""), std::string("host"), std::string("host/"), std::string("/" + host),
          std::string("host/bad host"), std::string("host/" + host + ":0"),
          std::string("host/" + host + ":99999"), std::string("ho)st/" + host),
          std::string("host/x.other.invalid"), "host/" + std::string(2000, 'a'),
          std::string("host/*")}) {
      EXPECT_EQ("", client.domains().getServicePrincipal(bad)) << bad;
    }
    close(peer);
  }));
}

TEST_F(DomainDc, Krb5ConfGetsTheRealmsAndKeepsTheAdministratorsLines) {
  const std::string conf = "/var/ostrel/krb5.conf";
  const std::string admin =
      "# written by the administrator\n"
      "[libdefaults]\n"
      "\tdefault_realm = " + dc_.realm() + "\n"
      "\tdns_lookup_kdc = false\n"
      "\trdns = false\n"
      "[realms]\n"
      "\tOTHER.TEST = {\n"
      "\t\tkdc = kdc.other.test\n"
      "\t}\n"
      "[domain_realm]\n"
      "\tlegacy.example = OTHER.TEST\n"
      "[libdefaults]\n"
      "\tforwardable = true";
  iso_.file(conf, admin, 0640, 0, 4);
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    torvic::Props().setProperty(torvic::PN::KRB5_CONFFILE_NAME, conf);
    size_t count = 0;
    EXPECT_TRUE(torvic::AgentServices::Get().updateDomainInfoMap(agent, &count));
    EXPECT_EQ(1u, count);
    torvic::AgentServices::Get().updateKrb5ConfWithDomains(agent);
    std::string text = ReadAll(conf);
    EXPECT_EQ(0u, text.find(admin + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find(torvic::KRB5_CONF_BEGIN_MARKER));
    EXPECT_NE(std::string::npos, text.find("\t" + dc_.realm() + " = {\n\t\tkdc = " + dc_.host()))
        << text;
    EXPECT_NE(std::string::npos, text.find("\t." + Domain() + " = " + dc_.realm())) << text;
    struct stat st;
    ASSERT_EQ(0, stat(conf.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(4u, st.st_gid);
    // The managed part works: a login with only this file.
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(nullptr, alice);
    EXPECT_EQ(0, torvictest::RunTool({"kinit", "-c", "FILE:/var/ostrel/k1", "alice"},
                                     alice->password + "\n"));
    // Lines the administrator adds later stay; the part is not doubled.
    { std::ofstream(conf, std::ios::app) << "\n# added later\n"; }
    torvic::AgentServices::Get().updateKrb5ConfWithDomains(agent);
    std::string again = ReadAll(conf);
    EXPECT_NE(std::string::npos, again.find("# added later\n"));
    EXPECT_EQ(again.find(torvic::KRB5_CONF_BEGIN_MARKER),
              again.rfind(torvic::KRB5_CONF_BEGIN_MARKER));
    EXPECT_EQ(0u, again.find(admin + "\n"));
  }));
}

}  // namespace
