// Password validation of the daemon's connections against the test domain
// controller: online by Kerberos, offline against the cached hash once the
// controller is gone, and the offline lockout at the domain's threshold.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "idlinkd_dc/relay_agent.h"
#include "idlinkd/auth_failure.h"
#include "harness/tempdir.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "platform/ulmo/torvic_cache.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/kerberos.h"
#include "ulmo/object_helpers.h"
#include "ulmo/torvic_exception.h"
#include "ulmo_dc/tcp_relay.h"
#include "zolt/log_output.h"

namespace {

using torvic::ADAgent;
using torvic::ADObject;

// A connection as the IPC server makes it, over one end of a socket pair;
// the services are called in-process.
class AuthClient : public torvic::IPCClient {
 public:
  AuthClient(int fd, ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  void checkCreds(const std::string*) override {}
};

std::vector<std::string> LogLines() { return DcTestLogLines(); }

int Count(const std::string& text) {
  int n = 0;
  for (const std::string& l : LogLines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

using authtest::Failure;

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
    ADObject user = client.validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'alice' authenticated based on Kerberos exchange to AD"));
    ADObject cached = cache.fetch(user.guid());
    ASSERT_FALSE(cached.isNull());
    EXPECT_FALSE(cached.getString(TORVIC_PASSWD_HASH, "").empty());
    EXPECT_FALSE(cached.getString(TORVIC_PASSWD_SALT, "").empty());
    for (const std::string& l : LogLines()) EXPECT_EQ(l.find(alice->password), std::string::npos);

    // A wrong password is refused by the domain.
    auto wrong = Failure([&] { client.validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
    EXPECT_NE(wrong.first, -1);
    EXPECT_EQ(1, Count("User 'alice' not authenticated: "));
    EXPECT_EQ(Failure([&] { client.validatePlainTextUser("nosuchuser", "x", nullptr, false, 0); }).first,
              BE_INVALID_USER);

    SetPolicy(cache, user);

    // The controller goes away: the cached hash answers.
    relay.down();
    agent->refreshBindings();
    ASSERT_FALSE(agent->isNetworkHealthy());
    client.validatePlainTextUser("alice", alice->password, nullptr, false, 0);
    EXPECT_EQ(1, Count("User 'alice' authenticated: user was validated against a cached "
                       "password hash"));

    for (int i = 1; i <= 3; ++i) {
      auto f = Failure([&] { client.validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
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
    EXPECT_EQ(Failure([&] { client.validatePlainTextUser("alice", alice->password, nullptr, false, 0); }).first,
              BE_INVALID_PASSWORD);
    auto why = Failure([&] { client.validatePasswordAgainstCache("alice", alice->password, locked, false); });
    EXPECT_EQ(why.first, BE_ACCOUNT_LOCKED);
    EXPECT_EQ(why.second, "User alice is locked out until reconnect due to password retry failure");

    // Back online: the domain accepts the password and the lock is gone.
    relay.up();
    agent->refreshBindings();
    ASSERT_TRUE(agent->isNetworkHealthy());
    client.validatePlainTextUser("alice", alice->password, nullptr, false, 0);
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
        auto f = Failure([&] { parallel.validatePlainTextUser("alice", "wrong-Pa55", nullptr, false, 0); });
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

}  // namespace
