#include "platform/libulmo/cache/torvic_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "harness/tempdir.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

ADObject MakeUser(const std::string& name, int uid) {
  ADObject o("CN=" + name + ",CN=Users,DC=example,DC=test");
  o.setGuid(Guid::generate());
  o["sAMAccountName"] = name;
  o["uidNumber"] = uid;
  return o;
}

class NameKeys : public CachedObjectHelper {
 public:
  std::vector<std::string> cacheKeys(const ADObject& o) const override {
    return {"user:" + o.getString("sAMAccountName", "")};
  }
};

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.sub("objects.db");
    cache_.reset(new TorvicCache(new DBStore, &keys_));
    cache_->open(path_, DB_CREATE);
    ASSERT_TRUE(cache_->check());
  }
  harness::TempDir dir_;
  NameKeys keys_;
  std::string path_;
  std::unique_ptr<TorvicCache> cache_;
};

TEST_F(CacheTest, StoreFetchByEveryKey) {
  ADObject u = MakeUser("alice", 10001);
  cache_->store(u, {"uid:10001"});
  for (const std::string& key :
       {GuidKey(u.guid()), std::string("user:alice"), std::string("uid:10001"),
        DnKey("cn=alice,cn=users,dc=example,dc=test")}) {
    ADObject f = cache_->fetch(key);
    ASSERT_FALSE(f.isNull()) << key;
    EXPECT_EQ(f.guid(), u.guid());
    EXPECT_EQ(f.getInt("uidNumber", 0), 10001);
    EXPECT_EQ(f.getCache(), cache_.get());
  }
  EXPECT_TRUE(cache_->fetch("user:bob").isNull());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheTest, OpenMakesAReadableFilePrivateAndRefusesALink) {
  cache_.reset();
  chmod(path_.c_str(), 0644);
  TorvicCache c(new DBStore, nullptr);
  c.open(path_, DB_CREATE);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string link = dir_.sub("link.db");
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  TorvicCache viaLink(new DBStore, nullptr);
  EXPECT_THROW(viaLink.open(link, DB_CREATE), BaseException);
}

TEST_F(CacheTest, CloseAllClosesEveryStore) {
  TorvicCache other(new DBStore, nullptr);
  other.open(dir_.sub("other.db"), DB_CREATE);
  DBStoreInterface::closeAll();
  EXPECT_FALSE(cache_->getStore()->isOpen());
  EXPECT_FALSE(other.getStore()->isOpen());
  EXPECT_THROW(cache_->fetch("user:alice"), BaseException);
  EXPECT_FALSE(cache_->flush(false));
}

TEST_F(CacheTest, StoreReplacesOldCopyAndKeys) {
  ADObject u = MakeUser("alice", 10001);
  cache_->store(u, {"uid:10001"});
  ADObject renamed("CN=alicia,CN=Users,DC=example,DC=test");
  renamed.setGuid(u.guid());
  renamed["sAMAccountName"] = "alicia";
  cache_->store(renamed);
  EXPECT_TRUE(cache_->fetch("user:alice").isNull());
  EXPECT_TRUE(cache_->fetch("uid:10001").isNull());
  EXPECT_EQ(cache_->fetch("user:alicia").guid(), u.guid());
  EXPECT_EQ(cache_->getStore()->count(), 1);
}

TEST_F(CacheTest, FreshCopyFromTheDirectoryKeepsTheOfflineState) {
  ADObject u = MakeUser("alice", 10001);
  u[TORVIC_PASSWD_HASH] = "hash-of-alice";
  u[TORVIC_PASSWD_SALT] = "salt";
  u[TORVIC_FAILED_AUTH_COUNT] = 2;
  u[TORVIC_USER_SERVICE_TICKET] = "0a0b";
  u[TORVIC_PREFER_AD_LOGIN] = true;
  cache_->store(u, {"uid:10001"});

  // The directory's copy: new values of its own, none of this system's.
  ADObject fresh("CN=alice,CN=Users,DC=example,DC=test");
  fresh.setGuid(u.guid());
  fresh["sAMAccountName"] = "alice";
  fresh["uidNumber"] = 10001;
  fresh["loginShell"] = "/bin/zsh";
  fresh[TORVIC_PREFER_AD_LOGIN] = false;  // a value the fresh copy carries wins
  cache_->storeFresh(fresh, {"uid:10001"});
  ADObject f = cache_->fetch("user:alice");
  EXPECT_EQ(f.getString("loginShell", ""), "/bin/zsh");
  EXPECT_EQ(f.getString(TORVIC_PASSWD_HASH, ""), "hash-of-alice");
  EXPECT_EQ(f.getString(TORVIC_PASSWD_SALT, ""), "salt");
  EXPECT_EQ(f.getInt(TORVIC_FAILED_AUTH_COUNT, 0), 2);
  EXPECT_EQ(f.getString(TORVIC_USER_SERVICE_TICKET, ""), "0a0b");
  EXPECT_FALSE(f.getBool(TORVIC_PREFER_AD_LOGIN, true));
  EXPECT_EQ(cache_->fetch("uid:10001").guid(), u.guid());
  EXPECT_EQ(cache_->getStore()->count(), 1);

  // Another account under the same name (a new GUID) inherits nothing.
  ADObject other = MakeUser("alice", 10001);
  cache_->storeFresh(other, {"uid:10001"});
  f = cache_->fetch("user:alice");
  EXPECT_EQ(f.guid(), other.guid());
  EXPECT_FALSE(f.attributeExists(TORVIC_PASSWD_HASH, false));
  EXPECT_EQ(cache_->getStore()->count(), 1);

  // A plain store still replaces the whole copy.
  ADObject plain = MakeUser("bob", 10002);
  plain[TORVIC_PASSWD_HASH] = "hash-of-bob";
  cache_->store(plain);
  ADObject replaced("CN=bob,CN=Users,DC=example,DC=test");
  replaced.setGuid(plain.guid());
  replaced["sAMAccountName"] = "bob";
  cache_->store(replaced);
  EXPECT_FALSE(cache_->fetch("user:bob").attributeExists(TORVIC_PASSWD_HASH, false));
}

TEST(CryptCache, FreshCopyKeepsTheOfflineStateOfAnEncryptedEntry) {
  harness::TempDir dir;
  NameKeys keys;
  DBCryptStore* store = new DBCryptStore;
  store->setEncType("aes256-cts-hmac-sha1-96");
  TorvicCache cache(store, &keys);
  cache.open(dir.sub("crypt.db"), DB_CREATE);
  ADObject u = MakeUser("carol", 10003);
  u[TORVIC_PASSWD_HASH] = "hash-of-carol";
  cache.store(u);
  ADObject fresh("CN=carol,CN=Users,DC=example,DC=test");
  fresh.setGuid(u.guid());
  fresh["sAMAccountName"] = "carol";
  cache.storeFresh(fresh);
  EXPECT_EQ(cache.fetch("user:carol").getString(TORVIC_PASSWD_HASH, ""), "hash-of-carol");
}

TEST_F(CacheTest, KeysAreDataNotSql) {
  const std::string evil = "user:x' OR '1'='1";
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  EXPECT_TRUE(cache_->fetch(evil).isNull());
  EXPECT_FALSE(cache_->flush(evil));
  cache_->storeNegative(evil);
  EXPECT_TRUE(cache_->fetch(evil).isNegative());
  EXPECT_FALSE(cache_->fetch("user:alice").isNull());
}

TEST_F(CacheTest, NegativeEntriesAndUpdate) {
  cache_->storeNegative("user:ghost");
  ADObject g = cache_->fetch("user:ghost");
  ASSERT_FALSE(g.isNull());
  EXPECT_TRUE(g.isNegative());

  ADObject u = MakeUser("bob", 10002);
  EXPECT_FALSE(cache_->update(u));  // not cached: nothing stored
  EXPECT_TRUE(cache_->fetch(u.guid()).isNull());
  cache_->store(u);
  u["loginShell"] = "/bin/zsh";
  EXPECT_TRUE(cache_->update(u));
  EXPECT_EQ(cache_->fetch("user:bob").getString("loginShell", ""), "/bin/zsh");
}

TEST_F(CacheTest, FlushOneAndAll) {
  ADObject a = MakeUser("alice", 1), b = MakeUser("bob", 2);
  cache_->store(a);
  cache_->store(b);
  EXPECT_TRUE(cache_->flush(a.guid()));
  EXPECT_FALSE(cache_->flush(a.guid()));
  EXPECT_TRUE(cache_->fetch("user:alice").isNull());  // its other keys went too
  EXPECT_FALSE(cache_->fetch("user:bob").isNull());
  EXPECT_TRUE(cache_->flush(false));
  EXPECT_EQ(cache_->getStore()->count(), 0);
}

bool g_abort = false;
bool AbortNow() { return g_abort; }

TEST_F(CacheTest, FlushOldByAgeAndKind) {
  cache_->store(MakeUser("alice", 1));
  cache_->storeNegative("user:ghost");
  // Entries of this second are not older than 60 seconds.
  EXPECT_EQ(cache_->flushOld(60, false, nullptr), 0);
  // Age 0: every entry of the kind.
  EXPECT_EQ(cache_->flushOld(0, true, nullptr), 1);
  EXPECT_TRUE(cache_->fetch("user:ghost").isNull());
  EXPECT_FALSE(cache_->fetch("user:alice").isNull());
  g_abort = true;
  EXPECT_EQ(cache_->flushOld(0, false, AbortNow), 0);
  g_abort = false;
  EXPECT_EQ(cache_->flushOld(0, false, AbortNow), 1);
}

TEST_F(CacheTest, FlushOldRemovesOnlyOldEntries) {
  ADObject old = MakeUser("old", 1);
  cache_->store(old);
  // Back-date the entry as a daemon that stored it an hour ago would have.
  DBStore* s = cache_->getStore();
  ASSERT_TRUE(s->replace(old.guid().toString(), old.serialize(), time(nullptr) - 3600));
  cache_->store(MakeUser("new", 2));
  EXPECT_EQ(cache_->flushOld(600, false, nullptr), 1);
  EXPECT_TRUE(cache_->fetch("user:old").isNull());
  EXPECT_FALSE(cache_->fetch("user:new").isNull());
}

TEST_F(CacheTest, NoCacheModeBypassesTheCache) {
  cache_->store(MakeUser("alice", 1));
  gNoCacheMode.set();
  EXPECT_TRUE(gNoCacheMode.isSet());
  EXPECT_TRUE(cache_->fetch("user:alice").isNull());
  cache_->store(MakeUser("bob", 2));
  gNoCacheMode.reset();
  EXPECT_FALSE(cache_->fetch("user:alice").isNull());
  EXPECT_TRUE(cache_->fetch("user:bob").isNull());
}

TEST_F(CacheTest, DamagedFileIsMadeAnew) {
  cache_->store(MakeUser("alice", 1));
  cache_.reset();
  {
    std::ofstream f(path_, std::ios::trunc);
    f << "this is not a database, just some bytes that are long enough to matter";
  }
  for (const char* s : {"-wal", "-shm"}) unlink((path_ + s).c_str());
  TorvicCache c(new DBStore, &keys_);
  try {
    c.open(path_, DB_CREATE);
  } catch (const BaseException&) {
    // A file that is not SQLite may already be refused at open; check() of a
    // fresh open must then succeed after removing it.
    unlink(path_.c_str());
    c.open(path_, DB_CREATE);
  }
  c.check();
  EXPECT_TRUE(c.check());
  EXPECT_TRUE(c.fetch("user:alice").isNull());
  c.store(MakeUser("bob", 2));
  EXPECT_FALSE(c.fetch("user:bob").isNull());
}

TEST_F(CacheTest, UnreadableEntryIsDroppedNotReturned) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  ASSERT_TRUE(cache_->getStore()->replace(u.guid().toString(), "garbage", time(nullptr)));
  EXPECT_TRUE(cache_->fetch("user:alice").isNull());
  EXPECT_EQ(cache_->getStore()->count(), 0);
}

TEST_F(CacheTest, ReadOnlyOpenOfAToolSeesTheDaemonsEntries) {
  cache_->store(MakeUser("alice", 1));
  TorvicCache tool(new DBStore, nullptr);
  tool.open(path_, DB_READONLY);
  EXPECT_TRUE(tool.check());
  EXPECT_FALSE(tool.fetch("user:alice").isNull());
  EXPECT_THROW(tool.store(MakeUser("bob", 2)), BaseException);
  std::ostringstream dump;
  tool.getStore()->dumpCache(dump, "dc", true);
  EXPECT_NE(dump.str().find("user:alice"), std::string::npos);
  EXPECT_NE(dump.str().find("sAMAccountName: alice"), std::string::npos);
}

TEST_F(CacheTest, ModifyIsOneTransaction) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  ADObject m = cache_->modify(u.guid(), [](ADObject& o) {
    o["gecos"] = "Alice";
    return true;
  });
  EXPECT_EQ(m.getString("gecos", ""), "Alice");
  EXPECT_EQ(cache_->fetch("user:alice").getString("gecos", ""), "Alice");
  EXPECT_TRUE(cache_->modify(Guid::generate(), [](ADObject&) { return true; }).isNull());
}

struct FailureCase {
  int threshold;
  int failures;
  int expectCount;
  bool expectLocked;
};

TEST_F(CacheTest, FailureCountTable) {
  const FailureCase cases[] = {
      {0, 5, 0, false},  // no lockout policy: never counted
      {3, 2, 2, false},
      {3, 3, 0, true},  // the third locks and erases the count
      {3, 7, 0, true},  // a locked user is not counted further
      {1, 1, 0, true},
  };
  for (const FailureCase& c : cases) {
    ADObject u = MakeUser("u" + std::to_string(c.threshold) + "_" + std::to_string(c.failures), 5);
    cache_->store(u);
    for (int i = 0; i < c.failures; ++i) RecordFailedLogin(*cache_, u.guid(), c.threshold, 1800, 1000);
    ADObject f = cache_->fetch(u.guid());
    EXPECT_EQ(f.getInt(TORVIC_FAILED_AUTH_COUNT, 0), c.expectCount) << c.threshold << "/" << c.failures;
    EXPECT_EQ(f.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)) == Int64(1000), c.expectLocked)
        << c.threshold << "/" << c.failures;
  }
  EXPECT_FALSE(RecordFailedLogin(*cache_, Guid::generate(), 3, 1800, 1000).cached);
}

TEST_F(CacheTest, ExpiredLockoutCountsAgain) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  for (int i = 0; i < 3; ++i) RecordFailedLogin(*cache_, u.guid(), 3, 1800, 1000);
  // Still locked at 2000: not counted.
  EXPECT_EQ(RecordFailedLogin(*cache_, u.guid(), 3, 1800, 2000).count, 0);
  // Run out at 3000: counted from 1 again, the old lock time stays.
  FailedLoginResult r = RecordFailedLogin(*cache_, u.guid(), 3, 1800, 3000);
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(r.lockedOut);
  r = RecordFailedLogin(*cache_, u.guid(), 3, 1800, 3001);
  r = RecordFailedLogin(*cache_, u.guid(), 3, 1800, 3002);
  EXPECT_TRUE(r.lockedOut);
  EXPECT_EQ(cache_->fetch(u.guid()).getInt64(TORVIC_LOCKOUT_TIME, Int64(0)), Int64(3002));
}

TEST_F(CacheTest, CallersCopyFollowsTheStoredCount) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  ADObject mine = cache_->fetch(u.guid());
  ADObject other = cache_->fetch(u.guid());
  RecordFailedLogin(*cache_, other, 3, 1800, 1000);  // another connection's failure
  RecordFailedLogin(*cache_, mine, 3, 1800, 1000);
  EXPECT_EQ(mine.getInt(TORVIC_FAILED_AUTH_COUNT, 0), 2);
  // Storing the copy with another change keeps the count it now holds.
  mine["torvicPreferAdLogin"] = true;
  cache_->store(mine);
  EXPECT_EQ(cache_->fetch(u.guid()).getInt(TORVIC_FAILED_AUTH_COUNT, 0), 2);
  FailedLoginResult r = RecordFailedLogin(*cache_, mine, 3, 1800, 1000);
  EXPECT_TRUE(r.lockedOut);
  EXPECT_EQ(mine.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)), Int64(1000));
  EXPECT_FALSE(mine.attributeExists(TORVIC_FAILED_AUTH_COUNT, true));

  EXPECT_TRUE(ClearFailedLogins(*cache_, mine));
  EXPECT_FALSE(mine.attributeExists(TORVIC_LOCKOUT_TIME, true));
  ADObject f = cache_->fetch(u.guid());
  EXPECT_FALSE(f.attributeExists(TORVIC_LOCKOUT_TIME, true));
  EXPECT_FALSE(f.attributeExists(TORVIC_FAILED_AUTH_COUNT, true));
  EXPECT_TRUE(f.getBool("torvicPreferAdLogin", false));
  ADObject stranger = MakeUser("nobody", 9);
  EXPECT_FALSE(ClearFailedLogins(*cache_, stranger));
}

// Many threads failing at once for one user: exactly one of them locks the
// user out, and the count never passes the threshold.
TEST_F(CacheTest, ParallelThreadFailuresLockOutExactlyOnce) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  const int threshold = 5;
  std::atomic<int> lockers{0};
  std::atomic<int> maxCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        FailedLoginResult r = RecordFailedLogin(*cache_, u.guid(), threshold, 0, 1000);
        if (r.lockedOut) ++lockers;
        int c = r.count;
        int m = maxCount.load();
        while (c > m && !maxCount.compare_exchange_weak(m, c)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lockers.load(), 1);
  EXPECT_EQ(maxCount.load(), threshold - 1);
  EXPECT_FALSE(cache_->fetch(u.guid()).attributeExists(TORVIC_FAILED_AUTH_COUNT, true));
}

// The same across processes sharing the file, each with its own connection.
TEST_F(CacheTest, ParallelProcessFailuresCountEveryStep) {
  ADObject u = MakeUser("alice", 1);
  cache_->store(u);
  const int procs = 6, each = 5, threshold = 1000;
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      try {
        TorvicCache c(new DBStore, nullptr);
        c.open(path_, DB_CREATE);
        for (int i = 0; i < each; ++i) RecordFailedLogin(c, u.guid(), threshold, 0, 1000);
      } catch (...) {
        rc = 1;
      }
      _exit(rc);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(cache_->fetch(u.guid()).getInt(TORVIC_FAILED_AUTH_COUNT, 0), procs * each);
}

}  // namespace
}  // namespace torvic
