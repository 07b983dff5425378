// The connection's login, group and password services against the test
// domain controller, called in-process on a client built over a real
// connected socket (the peer's identity comes from the socket).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tests/daemons/idlinkd/dc/agent_fixture.h"
#include "tests/daemons/idlinkd/requests/login_driver.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using logintest::DriverClient;
using torvictest::RunTool;

const char* const kLog = "/var/ostrel/idlinkd.log";

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string LogText() {
  zolt::TheFileLogging().flushAtExit();
  return ReadAll(kLog);
}

// The daemon's end of a connection whose client runs as uid and gid (a
// child process that waits until the connection is closed).
int ConnectAs(uid_t uid, gid_t gid, pid_t* child) {
  const char* path = "/var/ostrel/peer.sock";
  unlink(path);
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 1) != 0) return -1;
  chmod(path, 0777);
  *child = fork();
  if (*child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(2);
    char c;
    while (read(s, &c, 1) > 0) {
    }
    _exit(0);
  }
  int fd = accept(ls, nullptr, nullptr);
  close(ls);
  return fd;
}

using dctest::Code;

class LoginDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
    dc_.isolate(iso_);
    iso_.systemDirs().file(torvic::OSTREL_CONF_PATH,
                           "log: DEBUG\nlogger.destination: " + std::string(kLog) +
                               "\nagent.domain: " + dc_.var("DC_DNS_DOMAIN") +
                               "\nkrb5.keytab.name: " + dc_.keytab() +
                               "\nkrb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\n");
  }
  // Starts the process-wide agent (inside the isolated child).
  torvic::ADAgent* Agent() { return dctest::StartAgent(dc_); }
  harness::TestDc dc_;
  harness::Isolated iso_;
};

TEST_F(LoginDc, LoginCacheBelongsToTheUserAndOnlySheOrRootLogsOut) {
  const harness::DcAccount* alice = dc_.user("alice");
  const harness::DcAccount* bob = dc_.user("bob");
  ASSERT_NE(nullptr, alice);
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    const std::string cache = "/var/ostrel/krb5cc_10001";
    // A link planted under the cache's name is replaced, not written through.
    { std::ofstream("/var/ostrel/victim") << "keep"; }
    ASSERT_EQ(0, symlink("/var/ostrel/victim", cache.c_str()));

    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    torvic::GetPasswordCredentials(ctx.get(), "alice@" + dc_.realm(),
                                   Shredder(alice->password), "", &creds);
    int peer = -1;
    DriverClient root(logintest::LocalPair(&peer), agent);
    root.logins().createCredCache("alice", creds);
    struct stat st;
    ASSERT_EQ(0, lstat(cache.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(alice->uid, st.st_uid);
    EXPECT_EQ(alice->gid, st.st_gid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("keep", ReadAll("/var/ostrel/victim"));
    // A user the directory does not know: no cache, no failure.
    root.logins().createCredCache("nosuchuser", creds);

    // bob may not end alice's session, whatever the request says.
    pid_t child = -1;
    {
      DriverClient asBob(ConnectAs(bob->uid, bob->gid, &child), agent);
      EXPECT_EQ(BE_PERMISSION,
                Code([&] { asBob.logins().userLogout("alice", "sshd", "FILE:" + cache, 10001, 10000); }));
      EXPECT_EQ(BE_PERMISSION, Code([&] {
                  asBob.logins().userLogout("alice", "sshd", "FILE:" + cache, bob->uid, bob->gid);
                }));
    }
    waitpid(child, nullptr, 0);
    EXPECT_EQ(0, lstat(cache.c_str(), &st));

    // A per-application setting that defers the clean-up leaves the cache.
    torvic::Props().setProperty(std::string(torvic::PN::KRB5CC_CLEAN_PAM) + ".sshd", "false");
    root.logins().userLogout("alice", "sshd", "FILE:" + cache, 10001, 10000);
    EXPECT_EQ(0, lstat(cache.c_str(), &st));

    // alice herself ends her session: the cache and her sudo timestamp go.
    torvic::Props().setProperty(torvic::PN::CLEAN_SUDO_CACHE, "true");
    mkdir("/var/run/sudo", 0700);
    { std::ofstream("/var/run/sudo/alice") << "ts"; }
    {
      DriverClient asAlice(ConnectAs(alice->uid, alice->gid, &child), agent);
      asAlice.logins().userLogout("alice", "login", "FILE:" + cache, 10001, 10000);
    }
    waitpid(child, nullptr, 0);
    EXPECT_NE(0, lstat(cache.c_str(), &st));
    EXPECT_NE(0, lstat("/var/run/sudo/alice", &st));
    // Names that would reach outside the timestamp directory remove nothing.
    { std::ofstream("/var/ostrel/tools.cc") << "x"; }
    { std::ofstream("/var/run/sudo/alice") << "ts"; }
    for (const char* name : {"", "x/..", "/", "x/alice", "alice/", "../sudo/alice"})
      root.logins().userLogout(name, "", "", 0, 0);
    EXPECT_EQ(0, lstat("/var/run/sudo", &st));
    EXPECT_EQ(0, lstat("/var/run/sudo/alice", &st));
    // An empty cache name never reaches the process's own default cache.
    EXPECT_EQ(0, lstat("/var/ostrel/tools.cc", &st));
    // Default settings: a login does nothing.
    root.logins().userLogin("alice");
    close(peer);

    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Failed to create credentials cache for 'nosuchuser'"));
    EXPECT_NE(std::string::npos, log.find("global=false"));
    EXPECT_NE(std::string::npos, log.find("User name contains relative path"));
    EXPECT_EQ(std::string::npos, log.find(alice->password));
  }));
}

TEST_F(LoginDc, BigGroupComesInChunks) {
  const harness::DcGroup* team = dc_.group("bigteam");
  ASSERT_NE(nullptr, team);
  ASSERT_EQ(150u, team->members.size());
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADObject g = torvic::GroupObjectHelper::GetObjectHelper()->findGroupByName(
        "bigteam", false, torvic::COPS_NOCACHE);
    ASSERT_FALSE(g.isNull());
    std::set<std::string> seen;
    int chunks = 0;
    do {
      int from = client.sessionData().m_lastMember;
      client.groups().checkGroupMembership(g, true, true, true, torvic::COPS_NOCACHE);
      int to = client.sessionData().m_lastMember;
      const torvic::ADAttribute& m = g[TORVIC_GROUP_MEMBERS];
      ASSERT_EQ(150u, m.size());
      std::vector<std::string> all(m.begin(), m.end());
      size_t bytes = std::string("bigteam").size() + 18;
      for (int i = from; i < (to == 0 ? 150 : to); ++i) {
        seen.insert(all[i]);
        bytes += all[i].size() + 9;
      }
      EXPECT_LE(bytes, 1024u);
      ++chunks;
    } while (client.sessionData().m_lastMember != 0 && chunks < 10);
    EXPECT_EQ(3, chunks);  // 55 + 55 + 40 members of nine characters
    EXPECT_EQ(std::set<std::string>(team->members.begin(), team->members.end()), seen);
    close(peer);
  }));
}

TEST_F(LoginDc, PasswordChangeAndSets) {
  const harness::DcAccount* pw = dc_.user("loginpw");
  const harness::DcAccount* set = dc_.user("loginset");
  ASSERT_TRUE(pw != nullptr && set != nullptr);
  const std::string realm = dc_.realm();
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    const std::string changed = "Login-Changed.7777";
    Shredder newPw(changed), oldPw(pw->password);
    std::string pwUser = "loginpw";
    client.passwords().doPassword(1403, &pwUser, &newPw, &oldPw, nullptr, nullptr,
                      nullptr, true);
    EXPECT_EQ(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/k1", "loginpw@" + realm},
                         changed + "\n"));
    EXPECT_NE(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/k1", "loginpw@" + realm},
                         pw->password + "\n"));
    struct stat st;
    ASSERT_EQ(0, lstat("/var/ostrel/krb5cc_10060", &st));
    EXPECT_EQ(pw->uid, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);

    const std::string byAdmin = "Login-Admin.8888";
    Shredder adminPw(dc_.adminPassword()), setPw(byAdmin);
    std::string admin = "Administrator", user = "loginset";
    client.passwords().doPassword(1401, &user, &setPw, nullptr, &admin, &adminPw, nullptr, false);
    EXPECT_EQ(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/k2", "loginset@" + realm},
                         byAdmin + "\n"));

    // With an administrator's credential cache that the (root) client owns.
    ASSERT_EQ(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/admin.cc", "Administrator@" + realm},
                         dc_.adminPassword() + "\n"));
    const std::string byCache = "Login-Cache.9999";
    Shredder cachePw(byCache);
    std::string cc = "FILE:/var/ostrel/admin.cc", bogus = "NOSUCHTYPE:x";
    client.passwords().doPassword(9, &user, &cachePw, nullptr, nullptr, nullptr, &cc, false);
    EXPECT_EQ(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/k3", "loginset@" + realm},
                         byCache + "\n"));
    try {
      client.passwords().doPassword(1402, &user, &cachePw, nullptr, nullptr, nullptr, &bogus, false);
      ADD_FAILURE() << "no exception";
    } catch (const KerberosException& e) {
      EXPECT_EQ(0, std::string(e.what()).find("resolve cache:")) << e.what();
    }

    // Bad input: the codes, no crash, nothing changed.
    std::string empty, longName(300, 'a'), ctl = "alice\nroot", nosuch = "nosuchuser";
    Shredder none(""), longPw(std::string(300, 'P')), wrong("Wrong-Old.1234");
    struct Case {
      unsigned op;
      std::string* name;
      Shredder* pass;
      Shredder* old;
      int code;
    } cases[] = {
        {1403, &empty, &newPw, &oldPw, BE_INVALID_USER},
        {1403, &longName, &newPw, &oldPw, BE_INVALID_USER},
        {1403, &ctl, &newPw, &oldPw, BE_INVALID_USER},
        {1403, &user, &none, &oldPw, BE_INVALID_PASSWORD},
        {1403, &user, &longPw, &oldPw, BE_INVALID_PASSWORD},
        {1403, &user, &newPw, &none, BE_INVALID_PASSWORD},
        {10, &user, &newPw, &oldPw, BE_INVALID_USER},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.code, Code([&] {
                  client.passwords().doPassword(c.op, c.name, c.pass, c.old, nullptr, nullptr, nullptr, false);
                }))
          << c.op << " " << c.name->size();
    }
    // A wrong old password and an unknown user are the directory's refusals.
    EXPECT_NE(0, Code([&] {
      client.passwords().doPassword(7, &user, &newPw, &wrong, nullptr, nullptr, nullptr, false);
    }));
    EXPECT_NE(0, Code([&] {
      client.passwords().doPassword(7, &nosuch, &newPw, &wrong, nullptr, nullptr, nullptr, false);
    }));
    EXPECT_EQ(0, RunTool({"kinit", "-c", "FILE:/var/ostrel/k3", "loginset@" + realm},
                         byCache + "\n"));
    close(peer);

    std::string log = LogText();
    for (const std::string& secret : {changed, byAdmin, byCache, dc_.adminPassword()})
      EXPECT_EQ(std::string::npos, log.find(secret));
  }));
}

TEST_F(LoginDc, ForestListShowsTheForestAndItsGlobalCatalog) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::ADObjectList forests = client.domains().getForestList(0);
    ASSERT_EQ(1u, forests.size());
    torvic::ADObject f = *forests.begin();
    EXPECT_EQ(0, strcasecmp(f.dn().c_str(), dc_.realm().c_str())) << f.dn();
    EXPECT_TRUE(f[TORVIC_DOMAIN_NAME].contains(dc_.var("DC_DNS_DOMAIN")));
    bool dc1 = false;
    for (const std::string& gc : f[TORVIC_GC_LIST]) dc1 |= strcasecmp(gc.c_str(), dc_.host().c_str()) == 0;
    EXPECT_TRUE(dc1) << dc_.host();
    // An unknown domain has no partitions container: a null object.
    EXPECT_TRUE(client.domains().getPartitionInfo("no-such.invalid").isNull());
    EXPECT_TRUE(client.domains().getPartitionInfo("").isNull());
    close(peer);
  }));
}

// The gidNumber of the fixture group stalegroup, set on the directory.
int SetStaleGroupGid(const harness::TestDc& dc, unsigned gid) {
  std::string dn = "CN=stalegroup,CN=Users," + dc.baseDn();
  return RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc.host()},
                 "dn: " + dn + "\nchangetype: modify\nreplace: gidNumber\ngidNumber: " +
                     std::to_string(gid) + "\n");
}

TEST_F(LoginDc, ChangedUnixGroupIsRefreshedWhenStaleAndNotBefore) {
  const harness::DcGroup* stale = dc_.group("stalegroup");
  ASSERT_NE(nullptr, stale);
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    ASSERT_EQ(0, RunTool({"kinit", "Administrator@" + dc_.realm()}, dc_.adminPassword() + "\n"));
    // Whatever happens below, the group gets its own number back.
    struct Restore {
      const harness::TestDc& dc;
      ~Restore() { SetStaleGroupGid(dc, 10300); }
    } restore{dc_};
    ASSERT_EQ(0, SetStaleGroupGid(dc_, 10300));
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open("/var/ostrel/dc.cache", torvic::DB_CREATE);
    cache.check();
    agent->setDCCache(&cache);
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::UserObjectHelper* users = torvic::UserObjectHelper::GetObjectHelper();
    auto gids = [](torvic::ADObject& u) {
      const torvic::ADAttribute& g = u[TORVIC_UNIX_GIDS];
      return std::set<std::string>(g.begin(), g.end());
    };
    typedef std::set<std::string> Gids;

    // First look: the view is built with the membership.
    torvic::ADObject user = users->findUserByName("stalemem", torvic::COPS_DEFAULTS);
    ASSERT_FALSE(user.isNull());
    client.groups().getUnixGroups(user, nullptr, true);
    EXPECT_EQ((Gids{"10000", "10300"}), gids(user));
    EXPECT_FALSE(client.groups().shouldRefreshUnixGroups(user));

    ASSERT_EQ(0, SetStaleGroupGid(dc_, 10301));
    // The cached user's membership is current: its Unix groups stay as built.
    torvic::ADObject cached = users->findUserByName("stalemem", torvic::COPS_DEFAULTS);
    ASSERT_EQ(&cache, cached.getCache());
    EXPECT_TRUE(users->isMembershipUpdated(cached, torvic::COPS_DEFAULTS));
    client.groups().getUnixGroups(cached, nullptr, true);
    EXPECT_EQ((Gids{"10000", "10300"}), gids(cached));

    // Records older than the object cache life: the membership is read
    // again, the view is stale and is rebuilt from the directory.
    const long long old = static_cast<long long>(time(nullptr)) - 2 * 3600;
    cached[TORVIC_MEMBERSHIP_ACQUIRED] = old;
    cached[TORVIC_UNIX_MEMBERSHIP_ACQUIRED] = old;
    EXPECT_FALSE(users->isMembershipUpdated(cached, torvic::COPS_DEFAULTS));
    client.groups().getUnixGroups(cached, nullptr, true);
    EXPECT_EQ((Gids{"10000", "10301"}), gids(cached));
    EXPECT_FALSE(client.groups().shouldRefreshUnixGroups(cached));
    EXPECT_TRUE(cached[TORVIC_UNIX_GROUPS].contains("stalegroup"));
    // ...and the refreshed user went into the cache.
    torvic::ADObject again = cache.fetch("user:stalemem");
    EXPECT_EQ((Gids{"10000", "10301"}), gids(again));

    // A given list of groups rebuilds the view from the list, even when it
    // is not stale.
    torvic::ADObject group = torvic::GroupObjectHelper::GetObjectHelper()->findGroupByName(
        "stalegroup", false, torvic::COPS_NOCACHE);
    ASSERT_FALSE(group.isNull());
    group[TORVIC_GID] = 10302u;
    torvic::ADObjectList list;
    list.insert(group);
    client.groups().getUnixGroups(again, &list, false);
    EXPECT_EQ((Gids{"10000", "10302"}), gids(again));

    // While the connection is down, a stale view is not refreshed.
    ASSERT_EQ(0, SetStaleGroupGid(dc_, 10300));
    again[TORVIC_MEMBERSHIP_ACQUIRED] = old;
    again[TORVIC_UNIX_MEMBERSHIP_ACQUIRED] = old - 1;
    agent->shutdown();
    ASSERT_FALSE(agent->isConnectionHealthy());
    client.groups().getUnixGroups(again, nullptr, true);
    EXPECT_EQ((Gids{"10000", "10302"}), gids(again));
    EXPECT_TRUE(client.groups().shouldRefreshUnixGroups(again));
    agent->setDCCache(nullptr);
    close(peer);
  }));
}

TEST_F(LoginDc, LocalGroupMembersAreMergedIntoTheDirectoryGroup) {
  harness::TempDir tmp;
  iso_.bind("/etc/group", tmp.write("group", "root:x:0:\nunixusers:x:10000:localadm,alice\n"));
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open("/var/ostrel/dc.cache", torvic::DB_CREATE);
    cache.check();
    agent->setDCCache(&cache);
    torvic::Props().setProperty(torvic::PN::MERGE_LOCAL_GROUP, "true");
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    torvic::GroupObjectHelper* groups = torvic::GroupObjectHelper::GetObjectHelper();
    // The second look-up answers from the cache.
    groups->findGroupByName("unixusers", false, torvic::COPS_DEFAULTS);
    torvic::ADObject g = groups->findGroupByName("unixusers", false, torvic::COPS_DEFAULTS);
    ASSERT_EQ(&cache, g.getCache());
    client.groups().checkGroupMembership(g, true, true, false, torvic::COPS_DEFAULTS);
    std::vector<std::string> expected = {"alice", "bob", "dora", "mike", "eve", "localadm"};
    auto sorted = [](const torvic::ADAttribute& a) {
      std::vector<std::string> v(a.begin(), a.end());
      std::sort(v.begin(), v.end());
      return v;
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, sorted(g[TORVIC_GROUP_MEMBERS]));
    EXPECT_EQ(expected, sorted(cache.fetch("group:unixusers")[TORVIC_GROUP_MEMBERS]));
    agent->setDCCache(nullptr);
    close(peer);
  }));
}

TEST_F(LoginDc, ServicePrincipalsInTheirCanonicalForm) {
  EXPECT_TRUE(iso_.run([&] {
    torvic::ADAgent* agent = Agent();
    ASSERT_TRUE(agent != nullptr && agent->isConnectionHealthy());
    int peer = -1;
    DriverClient client(logintest::LocalPair(&peer), agent);
    const std::string host = dc_.host();  // dc1.example.test
    const std::string realm = dc_.realm();
    std::string shortName = host.substr(0, host.find('.'));
    for (char& c : shortName) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    struct Case {
      std::string name, canonical;
    } cases[] = {
        {"HOST/" + host, "HOST/" + host + "@" + realm},
        {"HOST/" + shortName, "HOST/" + host + "@" + realm},  // the account's DNS name
        {"host/testhost." + dc_.var("DC_DNS_DOMAIN"),
         "host/testhost." + dc_.var("DC_DNS_DOMAIN") + "@" + realm},
        {"HOST/nosuch." + dc_.var("DC_DNS_DOMAIN"), ""},      // nobody holds it
        {"HOST/" + host + ":8080", ""},
        {"HOST/*", ""},                                       // no wildcard search
        {"HOST/x)(servicePrincipalName=*", ""},
        {"no-service", ""},                                   // not a name
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.canonical, client.domains().getServicePrincipal(c.name)) << c.name;
    close(peer);
    // Without a directory agent: no name, no failure.
    DriverClient alone(logintest::LocalPair(&peer), nullptr);
    torvic::ADAgent::DeleteADAgent();
    EXPECT_EQ("", alone.domains().getServicePrincipal("HOST/" + host));
    close(peer);
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Failed to get canonical SPN: No account holds"));
  }));
}

}  // namespace
