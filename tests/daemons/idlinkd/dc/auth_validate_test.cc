// Password validation of the daemon's connections against the test domain
// controller: online by Kerberos, offline against the cached hash once the
// controller is gone, and the offline lockout at the domain's threshold;
// users' saved service tickets (fetched by the machine while the domain is
// reachable, opening the user's password while it is away, dropped once the
// password they were made for has changed); the health information of a
// connection as the agent's state changes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/offline_auth.h"
#include "daemons/idlinkd/password_validator.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "tests/daemons/idlinkd/requests/auth_failure.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using torvic::ADAgent;
using torvic::ADObject;
using torvictest::RunTool;

// A connection as the IPC server makes it, over one end of a socket pair;
// the services are called in-process.
class AuthClient : public torvic::IPCClient {
 public:
  AuthClient(int fd, ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

std::vector<std::string> LogLines() { return DcTestLogLines(); }

int Count(const std::string& text) {
  int n = 0;
  for (const std::string& l : LogLines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

using authtest::Failure;

ADObject FindUser(const char* name) {
  return torvic::UserObjectHelper::GetObjectHelper()->findUserByName(name, torvic::COPS_DEFAULTS);
}

// Writes a saved ticket and salt into the cached user.
void SaveTicket(torvic::TorvicCache& cache, const ADObject& user, const std::string& ticket,
                const std::string& salt) {
  ASSERT_FALSE(cache.modify(user.guid(), [&](ADObject& u) {
                      u[TORVIC_USER_SERVICE_TICKET] = ticket;
                      u[TORVIC_USER_SALT] = salt;
                      return true;
                    }).isNull());
}

// The lockout policy as the cached user carries it: three wrong passwords,
// locked until reconnection (the test domain itself has no lockout).
void SetPolicy(torvic::TorvicCache& cache, const ADObject& user) {
  cache.modify(user.guid(), [](ADObject& u) {
    u[TORVIC_LOCKOUT_BAD_COUNT] = 3;
    u[TORVIC_LOCKOUT_DURATION] = 0;
    return true;
  });
}

class AuthValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
  }
  void Run(const std::function<void()>& body) { EXPECT_TRUE(RunWithDcLog(dc_, body)); }
  ADAgent* StartBehind(const TcpRelay& relay) { return StartAgentBehind(dc_, relay); }
  // Lets the spare account act as a service with AES keys only, so the
  // KDC issues tickets for it that its password's key (and salt) opens;
  // `service` false takes the service name away again.
  void MakeService(const std::string& account, bool service = true) {
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);
    ASSERT_EQ(0, RunTool({"kinit", "Administrator@" + dc_.realm()}, dc_.adminPassword() + "\n"));
    std::string dn = "CN=" + account + ",CN=Users," + dc_.baseDn();
    std::string out;
    ASSERT_EQ(0, RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host()},
                         "dn: " + dn +
                             "\nchangetype: modify\nreplace: servicePrincipalName\n" +
                             (service ? "servicePrincipalName: prevalidate/" + account + "\n"
                                      : std::string()) +
                             "-\nreplace: msDS-SupportedEncryptionTypes\n"
                             "msDS-SupportedEncryptionTypes: 24\n",
                         &out))
        << out;
    unsetenv("KRB5CCNAME");
  }
  // The test's own object cache behind the agent, and a connection on both.
  struct Station {
    Station(ADAgent* a, const std::string& path) : agent(a), cache(new torvic::DBStore, nullptr) {
      cache.open(path, torvic::DB_CREATE);
      agent->setDCCache(&cache);
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
      client.reset(new AuthClient(sv[0], agent, &cache));
    }
    ~Station() {
      agent->setDCCache(nullptr);
      client.reset();
      close(sv[1]);
    }
    ADAgent* agent;
    torvic::TorvicCache cache;
    int sv[2] = {-1, -1};
    std::unique_ptr<AuthClient> client;
  };
  harness::TestDc dc_;
};

TEST_F(AuthValidateTest, OnlineThenOfflineThenLockedOut) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(alice, nullptr);
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnected());
    ASSERT_TRUE(agent->isNetworkHealthy());
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    agent->setDCCache(&cache);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    AuthClient client(sv[0], agent, &cache);

    // Online: Kerberos, and a hash saved for later.
    ADObject user = client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'alice' authenticated based on Kerberos exchange to AD"));
    torvic::WaitForHashSaves(&client.passwords());  // saved after the reply
    ADObject cached = cache.fetch(user.guid());
    ASSERT_FALSE(cached.isNull());
    EXPECT_FALSE(cached.getString(TORVIC_PASSWD_HASH, "").empty());
    EXPECT_FALSE(cached.getString(TORVIC_PASSWD_SALT, "").empty());
    for (const std::string& l : LogLines()) EXPECT_EQ(l.find(alice->password), std::string::npos);

    // A wrong password is refused by the domain.
    auto wrong = Failure([&] { client.passwords().validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
    EXPECT_NE(wrong.first, -1);
    EXPECT_EQ(1, Count("User 'alice' not authenticated: "));
    EXPECT_EQ(Failure([&] { client.passwords().validatePlainTextUser("nosuchuser", "x", nullptr, false, 0); }).first,
              BE_INVALID_USER);

    SetPolicy(cache, user);

    // The controller goes away: the cached hash answers.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'alice' authenticated: user was validated against a cached "
                       "password hash"));

    for (int i = 1; i <= 3; ++i) {
      auto f = Failure([&] { client.passwords().validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
      EXPECT_EQ(f.first, BE_INVALID_PASSWORD) << i;
      EXPECT_EQ(f.second, "alice password doesn't match cached one") << i;
      ADObject now = cache.fetch(user.guid());
      if (i < 3) {
        EXPECT_EQ(now.getInt(TORVIC_FAILED_AUTH_COUNT, 0), i);
      }
    }
    ADObject locked = cache.fetch(user.guid());
    EXPECT_FALSE(locked.attributeExists(TORVIC_FAILED_AUTH_COUNT, false));
    EXPECT_NE(locked.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong(), 0);
    EXPECT_EQ(1, Count("Failed to authenticated user 'alice' after 3 attempts in disconnected "
                       "mode. Locking user out until reconnected or flushed"));
    // Locked: even the good password fails now, and the cached check says why.
    EXPECT_EQ(Failure([&] { client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0); }).first,
              BE_INVALID_PASSWORD);
    auto why = Failure([&] { client.passwords().validatePasswordAgainstCache("alice", alice->password, locked, false); });
    EXPECT_EQ(why.first, BE_ACCOUNT_LOCKED);
    EXPECT_EQ(why.second, "User alice is locked out until reconnect due to password retry failure");

    // Back online: the domain accepts the password and the lock is gone.
    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isNetworkHealthy());
    client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    ADObject freed = cache.fetch(user.guid());
    EXPECT_FALSE(freed.attributeExists(TORVIC_LOCKOUT_TIME, false));

    // The online login copied the test domain's own policy (no lockout).
    EXPECT_EQ(freed.getInt(TORVIC_LOCKOUT_BAD_COUNT, -1), 0);
    SetPolicy(cache, user);

    // Offline again, eight logins with a wrong password at once: the count
    // is stepped once per failure, so the user is locked exactly once.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    std::vector<std::thread> logins;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i) {
      logins.emplace_back([&] {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
        AuthClient parallel(pair[0], agent, &cache);
        auto f = Failure([&] { parallel.passwords().validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
        if (f.first == BE_INVALID_PASSWORD) ++refused;
        close(pair[1]);
      });
    }
    for (std::thread& t : logins) t.join();
    EXPECT_EQ(refused.load(), 8);
    EXPECT_EQ(2, Count("Failed to authenticated user 'alice' after 3 attempts in disconnected "
                       "mode. Locking user out until reconnected or flushed"));
    ADObject relocked = cache.fetch(user.guid());
    EXPECT_FALSE(relocked.attributeExists(TORVIC_FAILED_AUTH_COUNT, false));
    EXPECT_NE(relocked.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong(), 0);

    for (const std::string& l : LogLines()) EXPECT_EQ(l.find(alice->password), std::string::npos);
    agent->setDCCache(nullptr);
    close(sv[1]);
  });
}

TEST_F(AuthValidateTest, LookupsThatReadTheDirectoryAgainKeepTheOfflineHash) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(alice, nullptr);
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isNetworkHealthy());
    Station station(agent, tmp.sub("dc.cache"));
    AuthClient& client = *station.client;
    ADObject user = client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    torvic::WaitForHashSaves(&client.passwords());  // saved after the reply
    ASSERT_FALSE(station.cache.fetch(user.guid()).getString(TORVIC_PASSWD_HASH, "").empty());

    // Name-service look-ups read her from the directory again and store
    // the fresh copy: one by name, and the list of every Unix user.
    torvic::UserObjectHelper* users = torvic::UserObjectHelper::GetObjectHelper();
    ASSERT_FALSE(users->findUserByName("alice", torvic::COPS_REFRESH).isNull());
    ASSERT_FALSE(users->listUnixUsers(torvic::COPS_REFRESH).empty());
    EXPECT_FALSE(station.cache.fetch(user.guid()).getString(TORVIC_PASSWD_HASH, "").empty());

    // So the domain going away still leaves her offline login.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    client.passwords().validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'alice' authenticated: user was validated against a cached "
                       "password hash"));
  });
}

TEST_F(AuthValidateTest, SavedTicketChecksPasswordsWhileTheDomainIsAway) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    const harness::DcAccount* tkt = dc_.user("tktuser");
    ASSERT_NE(tkt, nullptr);
    MakeService("tktuser");
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isNetworkHealthy());
    Station station(agent, tmp.sub("dc.cache"));
    torvic::TorvicCache& cache = station.cache;
    AuthClient& client = *station.client;

    // An account that is no service gets no ticket.
    ADObject alice = torvic::UserObjectHelper::GetObjectHelper()->findUserByName(
        "alice", torvic::COPS_DEFAULTS);
    ASSERT_FALSE(alice.isNull());
    EXPECT_THROW(agent->getUserServiceTicket(alice), KerberosException);

    // Online: the user's object, a ticket of the machine with the user as
    // its server, and the salt of the user's keys. No hash is cached.
    ADObject user = torvic::UserObjectHelper::GetObjectHelper()->findUserByName(
        "tktuser", torvic::COPS_DEFAULTS);
    ASSERT_FALSE(user.isNull());
    user[TORVIC_USER_SERVICE_TICKET] = agent->getUserServiceTicket(user);
    user[TORVIC_USER_SALT] = agent->getUserKDCSalt(user);
    EXPECT_EQ(user.getString(TORVIC_USER_SALT, ""), dc_.realm() + "tktuser");
    EXPECT_NO_THROW(agent->validateUserServiceTicket("tktuser", Shredder(tkt->password), user));
    EXPECT_EQ(Failure([&] { agent->validateUserServiceTicket("tktuser", Shredder("Wrong-Pw.1"), user); }).first,
              BE_INVALID_PASSWORD);
    user[TORVIC_LOCKOUT_BAD_COUNT] = 2;
    user[TORVIC_LOCKOUT_DURATION] = 0;
    ASSERT_TRUE(cache.update(user));  // keeps the keys of the look-up

    // Another account's ticket is refused even with that account's
    // password.
    ADObject bob = torvic::UserObjectHelper::GetObjectHelper()->findUserByName(
        "bob", torvic::COPS_DEFAULTS);
    bob[TORVIC_USER_SERVICE_TICKET] = user.getString(TORVIC_USER_SERVICE_TICKET, "");
    bob[TORVIC_USER_SALT] = user.getString(TORVIC_USER_SALT, "");
    EXPECT_THROW(agent->validateUserServiceTicket("bob", Shredder(tkt->password), bob),
                 torvic::BadDataException);

    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    std::string pwdLastSet = user.getString("pwdLastSet", "");
    ASSERT_FALSE(pwdLastSet.empty());

    // No hash cached: the saved ticket lets the right password in.
    ADObject in = client.passwords().validatePlainTextUser("tktuser", tkt->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'tktuser' authenticated: Skipping Kerberos authentication, and "
                       "validation against a user service ticket succeeded"));
    EXPECT_EQ(0, Count("password hash in cache."));  // no hash is saved on this road
    ADObject cached = cache.fetch(user.guid());
    EXPECT_EQ(cached.getString(TORVIC_PASSWD_HASH, ""), "");
    EXPECT_EQ(cached.getInt(AD_USN_CHANGED, 0), 1);  // refetched once back online
    EXPECT_EQ(cached.getString("pwdLastSet", ""), pwdLastSet);
    EXPECT_FALSE(cached.getString(TORVIC_USER_SERVICE_TICKET, "").empty());

    // A wrong password is counted against the ticket, up to the lockout.
    auto wrong = Failure([&] { client.passwords().validatePlainTextUser("tktuser", "Wrong-Pw.1", nullptr, false, 0); });
    EXPECT_EQ(wrong.first, BE_INVALID_PASSWORD);
    EXPECT_EQ(cache.fetch(user.guid()).getInt(TORVIC_FAILED_AUTH_COUNT, 0), 1);
    EXPECT_EQ(1, Count("validation against service ticket failed: tktuser password doesn't "
                       "match saved service ticket"));
    // The directory is away but considered healthy when the check runs:
    // without the setting the fallback is off and the hash alone decides.
    torvic::Props().setProperty(torvic::PN::PREVALIDATE_INTERVAL, "0");
    ADObject copy = cache.fetch(user.guid());
    auto off = Failure([&] { client.passwords().validatePasswordAgainstCache("tktuser", tkt->password, copy, false); });
    EXPECT_EQ(off.second, "No user hash in cache for tktuser");
    torvic::Props().setProperty(torvic::PN::PREVALIDATE_INTERVAL, "8");

    // The password changed elsewhere and the cached hash knows the new one:
    // the hash lets it in and the ticket of the old password is dropped, so
    // the old password no longer logs in.
    const Shredder changed("Tkt-Changed.7777");
    ADObject withHash = cache.fetch(user.guid());
    client.passwords().savePwdHash(withHash, changed);
    cache.update(withHash);
    client.passwords().validatePlainTextUser("tktuser", changed, nullptr, false, 0);
    ADObject after = cache.fetch(user.guid());
    EXPECT_EQ(after.getString(TORVIC_USER_SERVICE_TICKET, ""), "");
    EXPECT_EQ(after.getString(TORVIC_USER_SALT, ""), "");
    EXPECT_EQ(after.getInt(TORVIC_FAILED_AUTH_COUNT, 0), 0);
    EXPECT_EQ(Failure([&] { client.passwords().validatePlainTextUser("tktuser", tkt->password, nullptr, false, 0); }).first,
              BE_INVALID_PASSWORD);

    // Online, a ticket that the good password does not open (made for
    // another key) is dropped as well.
    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isNetworkHealthy());
    ADObject stale = cache.fetch(user.guid());
    stale[TORVIC_USER_SERVICE_TICKET] = user.getString(TORVIC_USER_SERVICE_TICKET, "");
    stale[TORVIC_USER_SALT] = "EXAMPLE.TESTanother";
    cache.update(stale);
    client.passwords().validatePlainTextUser("tktuser", tkt->password, nullptr, false, 0);
    EXPECT_EQ(cache.fetch(user.guid()).getString(TORVIC_USER_SERVICE_TICKET, ""), "");
    EXPECT_EQ(2, Count("Saved service ticket of tktuser predates its password; dropped"));

    for (const std::string& l : LogLines()) {
      EXPECT_EQ(l.find(tkt->password), std::string::npos) << l;
      EXPECT_EQ(l.find(changed.c_str()), std::string::npos) << l;
    }
  });
}

// The periodic refresh of saved tickets: each cached user that has one gets
// a fresh one, a user whose ticket cannot be had keeps his and does not stop
// the others, a user without one gets none, and while the domain is away
// nothing changes.
TEST_F(AuthValidateTest, RefreshReplacesSavedTickets) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    const harness::DcAccount* tkt = dc_.user("tktuser");
    ASSERT_NE(tkt, nullptr);
    MakeService("tktuser");
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnected());
    Station station(agent, tmp.sub("dc.cache"));
    torvic::TorvicCache& cache = station.cache;

    // Cached by the look-ups; bob before tktuser, so his failure comes first.
    ADObject bob = FindUser("bob"), alice = FindUser("alice"), user = FindUser("tktuser");
    ASSERT_FALSE(bob.isNull() || alice.isNull() || user.isNull());
    const std::string old = agent->getUserServiceTicket(user);
    // bob is no service: no ticket can be had for him.
    SaveTicket(cache, bob, old, dc_.realm() + "bob");
    // A ticket that the password does not open (another salt), and offline
    // login state that the refresh must keep.
    SaveTicket(cache, user, old, dc_.realm() + "another");
    cache.modify(user.guid(), [](ADObject& u) {
      u[TORVIC_FAILED_AUTH_COUNT] = 1;
      return true;
    });
    ASSERT_EQ(Failure([&] {
                agent->validateUserServiceTicket("tktuser", Shredder(tkt->password),
                                                 cache.fetch(user.guid()));
              }).first,
              BE_INVALID_PASSWORD);

    torvic::AgentServices::Get().updateUserServiceTickets(agent);
    ADObject fresh = cache.fetch(user.guid());
    const std::string ticket = fresh.getString(TORVIC_USER_SERVICE_TICKET, "");
    EXPECT_FALSE(ticket.empty());
    EXPECT_TRUE(ticket != old);  // (tickets are not printed)
    EXPECT_EQ(fresh.getString(TORVIC_USER_SALT, ""), dc_.realm() + "tktuser");
    EXPECT_FALSE(user.getString(AD_USN_CHANGED, "").empty());
    EXPECT_EQ(fresh.getString(TORVIC_USER_SERVICE_TICKET_USN, ""),
              user.getString(AD_USN_CHANGED, ""));
    EXPECT_EQ(fresh.getInt(TORVIC_FAILED_AUTH_COUNT, 0), 1);
    EXPECT_NO_THROW(agent->validateUserServiceTicket("tktuser", Shredder(tkt->password), fresh));
    EXPECT_EQ(Failure([&] {
                agent->validateUserServiceTicket("tktuser", Shredder("Wrong-Pw.1"), fresh);
              }).first,
              BE_INVALID_PASSWORD);
    EXPECT_TRUE(cache.fetch(bob.guid()).getString(TORVIC_USER_SERVICE_TICKET, "") == old);
    EXPECT_EQ(1, Count("Unable to refresh user service ticket for 'bob': "));
    EXPECT_EQ(0, Count("Unable to refresh user service ticket for 'tktuser'"));
    EXPECT_FALSE(cache.fetch(alice.guid()).attributeExists(TORVIC_USER_SERVICE_TICKET, false));
    EXPECT_EQ(1, Count("User service tickets refreshed: 1 of 2"));

    // The domain away (its KDC still answers): nothing is fetched or lost,
    // and the saved ticket still opens the password.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isConnected());
    torvic::AgentServices::Get().updateUserServiceTickets(agent);
    ADObject kept = cache.fetch(user.guid());
    EXPECT_TRUE(kept.getString(TORVIC_USER_SERVICE_TICKET, "") == ticket);
    EXPECT_EQ(kept.getString(TORVIC_USER_SALT, ""), dc_.realm() + "tktuser");
    EXPECT_TRUE(cache.fetch(bob.guid()).getString(TORVIC_USER_SERVICE_TICKET, "") == old);
    EXPECT_EQ(1, Count("User service tickets refreshed:"));
    EXPECT_EQ(1, Count("Unable to refresh user service ticket for"));
    EXPECT_NO_THROW(agent->validateUserServiceTicket("tktuser", Shredder(tkt->password), kept));
  });
}

// A password change renews the saved ticket, so it opens the new password
// and not the old one; when no new ticket can be had, the old one is
// dropped rather than left to open the old password.
TEST_F(AuthValidateTest, PasswordChangeRenewsTheSavedTicket) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    const harness::DcAccount* acct = dc_.user("tktpw");
    ASSERT_NE(acct, nullptr);
    MakeService("tktpw");
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnected());
    Station station(agent, tmp.sub("dc.cache"));
    torvic::TorvicCache& cache = station.cache;
    AuthClient& client = *station.client;

    ADObject user = FindUser("tktpw");
    ASSERT_FALSE(user.isNull());
    const std::string old = agent->getUserServiceTicket(user);
    SaveTicket(cache, user, old, agent->getUserKDCSalt(user));
    const std::string usnBefore = user.getString(AD_USN_CHANGED, "");

    std::string name = "tktpw";
    const Shredder before(acct->password), first("TktPw-New.1515");
    client.passwords().doPassword(1403, &name, &first, &before, nullptr, nullptr, nullptr, false);
    ADObject after = cache.fetch(user.guid());
    const std::string ticket = after.getString(TORVIC_USER_SERVICE_TICKET, "");
    EXPECT_FALSE(ticket.empty());
    EXPECT_TRUE(ticket != old);
    EXPECT_EQ(after.getString(TORVIC_USER_SALT, ""), dc_.realm() + "tktpw");
    EXPECT_NE(after.getString(AD_USN_CHANGED, ""), usnBefore);  // the directory's new copy
    EXPECT_EQ(after.getString(TORVIC_USER_SERVICE_TICKET_USN, ""),
              after.getString(AD_USN_CHANGED, ""));
    EXPECT_FALSE(after.getString(TORVIC_PASSWD_HASH, "").empty());
    EXPECT_NO_THROW(agent->validateUserServiceTicket("tktpw", first, after));
    EXPECT_EQ(Failure([&] { agent->validateUserServiceTicket("tktpw", before, after); }).first,
              BE_INVALID_PASSWORD);
    EXPECT_EQ(0, Count("Unable to refresh user service ticket"));

    // No ticket can be had any more: the change drops the saved one.
    MakeService("tktpw", false);
    const Shredder second("TktPw-New.2626");
    client.passwords().doPassword(1403, &name, &second, &first, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(1, Count("Unable to refresh user service ticket for 'tktpw': "));
    ADObject dropped = cache.fetch(user.guid());
    EXPECT_TRUE(dropped.getString(TORVIC_USER_SERVICE_TICKET, "").empty());
    EXPECT_EQ(dropped.getString(TORVIC_USER_SALT, ""), "");
    EXPECT_EQ(dropped.getString(TORVIC_USER_SERVICE_TICKET_USN, ""), "");
    EXPECT_FALSE(dropped.getString(TORVIC_PASSWD_HASH, "").empty());

    // Offline only the newest password logs in.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    EXPECT_NO_THROW(client.passwords().validatePlainTextUser("tktpw", second, nullptr, false, 0));
    EXPECT_EQ(Failure([&] { client.passwords().validatePlainTextUser("tktpw", first, nullptr, false, 0); }).first,
              BE_INVALID_PASSWORD);

    for (const std::string& l : LogLines()) {
      for (const Shredder* pw : {&before, &first, &second})
        EXPECT_EQ(l.find(pw->c_str()), std::string::npos) << l;
    }
  });
}

// An expired password's cached hash goes through the validator while the
// cache is asked first and the user's domain answers; otherwise, and for a
// password that has not expired, it stays. The caller's copy of the user
// keeps its attributes.
TEST_F(AuthValidateTest, ExpiredPasswordHashIsFlushedByTheValidator) {
  TEST_DC_OR_SKIP(dc_);
  harness::TempDir tmp;
  Run([&] {
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isNetworkHealthy());
    Station station(agent, tmp.sub("dc.cache"));
    torvic::TorvicCache& cache = station.cache;
    torvic::PasswordValidator& passwords = station.client->passwords();

    ADObject user = FindUser("alice");
    ASSERT_FALSE(user.isNull());
    // 1970-01-02 in 100 ns units since 1601: expired.
    const long long expiredAt = 116444736000000000LL + 864000000000LL;
    user[TORVIC_PASSWD_SALT] = "$6$Exp5alt0$";
    user[TORVIC_PASSWD_HASH] = "hashOfAlicesOldPassword0123456789";
    user[TORVIC_HASH_TIME] = 1;
    user[AD_PWCHG_MAX] = expiredAt;
    ASSERT_TRUE(cache.update(user));
    auto cachedHash = [&] { return cache.fetch(user.guid()).getString(TORVIC_PASSWD_HASH, ""); };
    const std::string hash = cachedHash();
    ASSERT_EQ("hashOfAlicesOldPassword0123456789", hash);

    // The cache is not asked first.
    EXPECT_FALSE(passwords.flushExpiredPasswordHash(user));
    EXPECT_EQ(hash, cachedHash());
    torvic::Props().setProperty(torvic::PN::TORVICD_PREFER_CACHE_TO_VALIDATE, "true");
    // A password that expires in 2100, or that never does.
    for (long long expiry : {157766400000000000LL, 0LL}) {
      ADObject current = ADObject::fromSerialized(user.serialize());
      current[AD_PWCHG_MAX] = expiry;
      EXPECT_FALSE(passwords.flushExpiredPasswordHash(current)) << expiry;
      EXPECT_EQ(hash, cachedHash()) << expiry;
    }
    // The domain is away.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    EXPECT_FALSE(passwords.flushExpiredPasswordHash(user));
    EXPECT_EQ(hash, cachedHash());
    EXPECT_EQ(0, Count("Flush out expired password hash from cache."));

    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isNetworkHealthy());
    EXPECT_TRUE(passwords.flushExpiredPasswordHash(user));
    EXPECT_EQ(1, Count("Flush out expired password hash from cache."));
    ADObject after = cache.fetch(user.guid());
    ASSERT_FALSE(after.isNull());
    for (const char* a : {TORVIC_PASSWD_SALT, TORVIC_PASSWD_HASH, TORVIC_HASH_TIME}) {
      EXPECT_FALSE(after.attributeExists(a, true)) << a;
      EXPECT_TRUE(user.attributeExists(a, true)) << a;
    }
    EXPECT_EQ(expiredAt, after.getInt64(AD_PWCHG_MAX, Int64(0)).toLongLong());
  });
}

TEST_F(AuthValidateTest, HealthFollowsTheAgentsConnection) {
  TEST_DC_OR_SKIP(dc_);
  if (!torvic::IsNetworkUp()) GTEST_SKIP() << "the host has no network interface up";
  Run([&] {
    torvic::ClearSystemHealth();
    TcpRelay relay(389);
    ADAgent* agent = StartBehind(relay);
    ASSERT_TRUE(agent->isConnectionHealthy());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    AuthClient client(sv[0], agent, nullptr);

    // Healthy: a fresh record stays a success record.
    torvic::SysStatusMap status;
    client.health().systemHealthInfo(status);
    EXPECT_FALSE(status.hasError());
    EXPECT_EQ(status.getQhnCode(), 0);

    // The controller gone: "not connected".
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isConnectionHealthy());
    client.health().systemHealthInfo(status);
    EXPECT_EQ(status.getClassID(), 23);
    EXPECT_EQ(status.getECode(), -1);
    EXPECT_EQ(status.getErrSystem(), 2);
    EXPECT_EQ(status.getQhnCode(), 10);
    EXPECT_EQ(status.getVResult(), 16);
    EXPECT_EQ(status.getWhat(), "");

    // Back: healthy again, and an unhealthy subsystem is reported as it was
    // recorded.
    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isConnectionHealthy());
    torvic::SysStatusMap bad;
    bad.init(5, 7, "cache file unreadable", torvic::QHN_ERR_NTSTATUS, 3, torvic::VALIDATION_FAILED,
             "");
    torvic::SetSubSystemHealth(torvic::QHN_ERR_NTSTATUS, bad);
    torvic::SysStatusMap fresh;
    client.health().systemHealthInfo(fresh);
    EXPECT_EQ(fresh.getECode(), 7);
    EXPECT_EQ(fresh.getWhat(), "cache file unreadable");
    EXPECT_EQ(fresh.getVResult(), torvic::VALIDATION_FAILED);
    torvic::ClearSystemHealth();
    close(sv[1]);
  });
}

}  // namespace
