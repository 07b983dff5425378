// Offline password checks of the daemon's connections against a cached user
// with the domain away: the saved hash and who gets one, wrong passwords,
// timed and until-reconnect lockouts, expired and missing hashes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "daemons/idlinkd/password_validator.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/kcrypt.h"
#include "tests/daemons/idlinkd/requests/auth_failure.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/log_output.h"

namespace {

using torvic::ADObject;

const char kPassword[] = "S3cret offline";

class CacheClient : public torvic::IPCClient {
 public:
  CacheClient(int fd, torvic::ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

using authtest::Failure;

std::string Log() {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in("/var/ostrel/idlinkd.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a private namespace: a disconnected agent, a domain-controller cache
// and a connection; `body` gets the connection, the cache and alice's
// cached object with a hash of kPassword.
void WithAlice(const std::string& conf,
               const std::function<void(CacheClient&, torvic::TorvicCache&, ADObject&)>& body) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        "log: DEBUG\nlogger.destination: /var/ostrel/idlinkd.log\n" + conf);
  EXPECT_TRUE(iso.run([&] {
    torvic::ADAgentConfig config;
    config.domain = "example.test";
    torvic::ADAgent agent(config);  // never started: the domain is away
    ASSERT_FALSE(agent.isNetworkHealthy());
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(tmp.sub("dc.cache"), torvic::DB_CREATE);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    CacheClient client(sv[0], &agent, &cache);
    ADObject alice;
    alice.setGuid(torvic::Guid::generate());
    alice.dn("CN=alice,DC=example,DC=test");
    alice[AD_USERNAME] = "alice";
    alice[AD_USER_PRINCIPAL_NAME] = "alice@example.test";
    alice[TORVIC_LOCKOUT_BAD_COUNT] = 3;
    alice[TORVIC_LOCKOUT_DURATION] = 1800;
    client.passwords().savePwdHash(alice, kPassword);
    cache.store(alice);
    body(client, cache, alice);
    close(sv[1]);
  }));
}

TEST(AuthCache, SavedHashIsSaltPlusHashOfTheHelper) {
  WithAlice("", [](CacheClient&, torvic::TorvicCache&, ADObject& alice) {
    std::string salt = alice.getString(TORVIC_PASSWD_SALT, "");
    std::string hash = alice.getString(TORVIC_PASSWD_HASH, "");
    ASSERT_FALSE(salt.empty());
    EXPECT_EQ(salt + hash, torvic::KCrypt().hashPassword(Shredder(kPassword), salt));
    EXPECT_NE(alice.getInt(TORVIC_HASH_TIME, 0), 0);
  });
}

// An online login saves the hash after its reply. An offline login of the
// user meanwhile waits for that save and checks the new hash; while every
// hash slot is held the save cannot run.
TEST(AuthCache, OfflineLoginWaitsForTheHashSaveOfTheLoginBefore) {
  WithAlice("idlinkd.hash.parallel: 1\n", [](CacheClient& c, torvic::TorvicCache& cache,
                                              ADObject& alice) {
    const Shredder changed("Changed-Pw.9");
    ADObject offline = cache.fetch(alice.guid());  // the old hash, as a look-up found it
    bool good = false;
    std::string error;
    std::thread login;
    {
      torvic::HashSlot only;
      ADObject online = cache.fetch(alice.guid());
      c.passwords().cacheAuthUpdate(online, changed);
      login = std::thread([&] {
        try {
          good = c.passwords().validatePasswordAgainstCache("alice", changed, offline, false);
        } catch (const std::exception& e) {
          error = e.what();
        }
      });
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (torvic::HashSaveWaiters() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      EXPECT_EQ(1, torvic::HashSaveWaiters());
      EXPECT_EQ(alice.getString(TORVIC_PASSWD_HASH, ""),
                cache.fetch(alice.guid()).getString(TORVIC_PASSWD_HASH, ""));
    }
    login.join();
    EXPECT_TRUE(good) << error;
    EXPECT_EQ(0, torvic::HashSaveWaiters());
    ADObject saved = cache.fetch(alice.guid());
    EXPECT_NE(alice.getString(TORVIC_PASSWD_HASH, ""), saved.getString(TORVIC_PASSWD_HASH, ""));
    EXPECT_EQ(BE_INVALID_PASSWORD, Failure([&] {
                c.passwords().validatePasswordAgainstCache("alice", kPassword, saved, false);
              }).first);
  });
}

TEST(AuthCache, DenyAndAllowListsDecideWhoGetsAHash) {
  struct Case {
    const char* conf;
    bool saved;
  } cases[] = {
      {"", true},
      {"idlinkd.hash.deny: alice@example.test\nidlinkd.hash.allow: alice@example.test\n", false},
      {"idlinkd.hash.allow: bob@example.test\n", false},
      {"idlinkd.hash.allow: bob@example.test alice@example.test\n", true},
      {"idlinkd.hash.deny: bob@example.test\n", true},
  };
  for (const Case& k : cases) {
    WithAlice("", [&](CacheClient& c, torvic::TorvicCache&, ADObject& alice) {
      for (const char* key : {torvic::PN::TORVICD_HASH_DENY, torvic::PN::TORVICD_HASH_ALLOW})
        torvic::Props().setProperty(key, "");
      std::istringstream lines(k.conf);
      for (std::string l; std::getline(lines, l);) {
        size_t colon = l.find(':');
        torvic::Props().setProperty(l.substr(0, colon), l.substr(colon + 2));
      }
      alice[TORVIC_PREFER_AD_LOGIN] = true;
      c.passwords().savePwdHash(alice, "another one");
      EXPECT_EQ(alice.attributeExists(TORVIC_PASSWD_HASH, true), k.saved) << k.conf;
      EXPECT_EQ(alice.attributeExists(TORVIC_PASSWD_SALT, true), k.saved) << k.conf;
      EXPECT_EQ(alice.attributeExists(TORVIC_HASH_TIME, true), k.saved) << k.conf;
      EXPECT_EQ(alice.attributeExists(TORVIC_PREFER_AD_LOGIN, true), !k.saved) << k.conf;
      if (!k.saved) {
        EXPECT_NE(Log().find("alice@example.test: no password saved"), std::string::npos);
      }
    });
  }
}

TEST(AuthCache, GoodPasswordClearsTheCountWrongOnesLockForTheDuration) {
  WithAlice("", [](CacheClient& c, torvic::TorvicCache& cache, ADObject& alice) {
    for (int i = 1; i <= 3; ++i) {
      auto f = Failure([&] { c.passwords().validatePasswordAgainstCache("alice", "nope", alice, false); });
      EXPECT_EQ(f.first, BE_INVALID_PASSWORD);
      EXPECT_EQ(f.second, "alice password doesn't match cached one");
    }
    ADObject stored = cache.fetch(alice.guid());
    long long locked = stored.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong();
    EXPECT_NE(locked, 0);
    EXPECT_NE(Log().find("Failed to authenticated user 'alice' after 3 attempts in disconnected "
                         "mode. Locking user out for  30 minutes."),
              std::string::npos);
    // Locked 600 s ago for 1800 s: about 1200 s left, not counted.
    cache.modify(alice.guid(), [&](ADObject& u) {
      u[TORVIC_LOCKOUT_TIME] = Int64(static_cast<long long>(time(nullptr) - 600));
      return true;
    });
    alice = cache.fetch(alice.guid());
    auto f = Failure([&] { c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false); });
    EXPECT_EQ(f.first, BE_ACCOUNT_LOCKED);
    EXPECT_TRUE(f.second == "User alice is locked out for 1200 seconds due to password retry failure" ||
                f.second == "User alice is locked out for 1199 seconds due to password retry failure")
        << f.second;
    // Run out: the good password passes and the lock is gone.
    cache.modify(alice.guid(), [&](ADObject& u) {
      u[TORVIC_LOCKOUT_TIME] = Int64(static_cast<long long>(time(nullptr) - 1801));
      return true;
    });
    alice = cache.fetch(alice.guid());
    EXPECT_TRUE(c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false));
    EXPECT_FALSE(cache.fetch(alice.guid()).attributeExists(TORVIC_LOCKOUT_TIME, false));
    EXPECT_NE(Log().find("audit User 'alice' authenticated: AD was unavailable, but the user was "
                         "validated against a cached password hash"),
              std::string::npos);
    EXPECT_EQ(Log().find(kPassword), std::string::npos);
  });
}

TEST(AuthCache, LockoutAndHashAgeFollowTheClock) {
  WithAlice("idlinkd.hash.expires: 30\n",
            [](CacheClient& c, torvic::TorvicCache& cache, ADObject& alice) {
    time_t now = 1700000000;
    zolt::SetClock([&now] { return now; });
    c.passwords().savePwdHash(alice, kPassword);
    cache.update(alice);
    EXPECT_EQ(now, alice.getInt(TORVIC_HASH_TIME, 0));
    for (int i = 1; i <= 3; ++i) {
      Failure([&] { c.passwords().validatePasswordAgainstCache("alice", "nope", alice, false); });
    }
    alice = cache.fetch(alice.guid());
    EXPECT_EQ(now, alice.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong());
    now += 600;
    EXPECT_EQ("User alice is locked out for 1200 seconds due to password retry failure",
              Failure([&] {
                c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false);
              }).second);
    now += 1201;
    EXPECT_TRUE(c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false));
    // The hash is thirty days good from when it was saved.
    now += 31 * 86400;
    alice = cache.fetch(alice.guid());
    EXPECT_EQ("User hash expired in cache for alice",
              Failure([&] {
                c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false);
              }).second);
    zolt::SetClock(nullptr);
  });
}

TEST(AuthCache, OfflineLoginAllowedDespiteLockWhenTheSettingSaysSo) {
  WithAlice("lockout.allow.offline.login: true\n",
            [](CacheClient& c, torvic::TorvicCache& cache, ADObject& alice) {
              alice[TORVIC_LOCKOUT_TIME] = Int64(static_cast<long long>(time(nullptr)));
              alice[TORVIC_LOCKOUT_DURATION] = 0;
              cache.update(alice);
              EXPECT_TRUE(c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, true));
            });
}

TEST(AuthCache, UntilReconnectLockAndMissingOrExpiredHashes) {
  WithAlice("idlinkd.hash.expires: 30\n",
            [](CacheClient& c, torvic::TorvicCache& cache, ADObject& alice) {
              ADObject locked = cache.fetch(alice.guid());  // a copy of its own
              locked[TORVIC_LOCKOUT_TIME] = Int64(1);
              locked[TORVIC_LOCKOUT_DURATION] = 0;
              EXPECT_EQ(Failure([&] { c.passwords().validatePasswordAgainstCache("alice", kPassword, locked, false); }).second,
                        "User alice is locked out until reconnect due to password retry failure");

              // 31 days old: erased, not counted.
              alice[TORVIC_HASH_TIME] = static_cast<int>(time(nullptr) - 31 * 86400);
              cache.update(alice);
              auto f = Failure([&] { c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, false); });
              EXPECT_EQ(f.first, 0);
              EXPECT_EQ(f.second, "User hash expired in cache for alice");
              ADObject stored = cache.fetch(alice.guid());
              EXPECT_FALSE(stored.attributeExists(TORVIC_PASSWD_HASH, false));
              EXPECT_FALSE(stored.attributeExists(TORVIC_PASSWD_SALT, false));
              EXPECT_FALSE(stored.attributeExists(TORVIC_FAILED_AUTH_COUNT, false));

              f = Failure([&] { c.passwords().validatePasswordAgainstCache("alice", kPassword, alice, true); });
              EXPECT_EQ(f.second, "No user hash in cache for alice");
              EXPECT_FALSE(cache.fetch(alice.guid()).attributeExists(TORVIC_FAILED_AUTH_COUNT, false));

              // Domain away: the cache is tried whatever the mark, and its
              // failure becomes the mark and false.
              EXPECT_FALSE(c.passwords().cacheAuthFirst("alice", kPassword, alice, false, 1));
              EXPECT_TRUE(cache.fetch(alice.guid()).getBool(TORVIC_PREFER_AD_LOGIN, false));
              EXPECT_NE(Log().find("System is in disconnected mode, user option PREFER_AD_LOGIN is "
                                   "ignored and try cache auth first."),
                        std::string::npos);
            });
}

}  // namespace
