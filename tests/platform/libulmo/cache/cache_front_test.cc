// The in-memory front of the object cache: no write (of this cache, its
// store, another connection or another process) leaves a copy in the front
// that a fetch would still give; entries live by the look-ups' life rules on
// the stepped test clock; the front keeps to its bounds; parallel readers
// never go back to an older copy once a newer one was stored.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

const Guid& AliceGuid() {
  static const Guid g = Guid::generate();
  return g;
}

ADObject Alice(int uid) {
  ADObject o("CN=alice,CN=Users,DC=example,DC=test");
  o.setGuid(AliceGuid());
  o["sAMAccountName"] = "alice";
  o["uidNumber"] = uid;
  return o;
}

class CacheFront : public ::testing::Test {
 protected:
  void SetUp() override {
    Props().setProperty(PN::TORVICD_OBJECT_CACHE_LIFE, "600");
    Props().setProperty(PN::TORVICD_NEGATIVE_CACHE_LIFE, "60");
    zolt::SetClock([this] { return now_.load(); });
    path_ = dir_.sub("objects.db");
    cache_.reset(new TorvicCache(new DBStore, nullptr));
    cache_->open(path_, DB_CREATE);
  }
  void TearDown() override { zolt::SetClock(nullptr); }

  // The uid of the fetched alice; 0 for none, -1 for a negative entry.
  int Uid() {
    ADObject o = cache_->fetch("user:alice");
    if (o.isNull()) return 0;
    return o.isNegative() ? -1 : o.getInt("uidNumber", 0);
  }

  harness::TempDir dir_;
  std::string path_;
  std::unique_ptr<TorvicCache> cache_;
  std::atomic<time_t> now_{100000};
};

TEST_F(CacheFront, NoWriteLeavesAStaleCopyInTheFront) {
  struct Case {
    const char* what;
    std::function<void(TorvicCache&, const std::string& path)> write;
    int uid;  // what the next fetch gives
  } cases[] = {
      {"store", [](TorvicCache& c, const std::string&) { c.store(Alice(2), {"user:alice"}); }, 2},
      {"fresh copy",
       [](TorvicCache& c, const std::string&) { c.storeFresh(Alice(2), {"user:alice"}); }, 2},
      {"update", [](TorvicCache& c, const std::string&) { c.update(Alice(2)); }, 2},
      {"modify",
       [](TorvicCache& c, const std::string&) {
         c.modify(AliceGuid(), [](ADObject& o) {
           o["uidNumber"] = 2;
           return true;
         });
       },
       2},
      {"negative entry",
       [](TorvicCache& c, const std::string&) { c.storeNegative("user:alice"); }, -1},
      {"flush of the key", [](TorvicCache& c, const std::string&) { c.flush("user:alice"); }, 0},
      {"flush of the GUID", [](TorvicCache& c, const std::string&) { c.flush(AliceGuid()); }, 0},
      {"flush of all", [](TorvicCache& c, const std::string&) { c.flush(true); }, 0},
      {"flush by age",
       [](TorvicCache& c, const std::string&) { c.flushOld(0, false, nullptr); }, 0},
      {"write through the store",
       [](TorvicCache& c, const std::string&) { c.getStore()->remove("user:alice"); }, 0},
      {"another connection",
       [](TorvicCache&, const std::string& path) {
         TorvicCache other(new DBStore, nullptr);
         other.open(path, DB_CREATE);
         other.store(Alice(2), {"user:alice"});
       },
       2},
      {"another process",
       [](TorvicCache&, const std::string& path) {
         pid_t pid = fork();
         if (pid == 0) {
           TorvicCache other(new DBStore, nullptr);
           other.open(path, DB_CREATE);
           other.store(Alice(2), {"user:alice"});
           _exit(0);
         }
         int status = 1;
         waitpid(pid, &status, 0);
         ASSERT_EQ(0, status);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache_->flush(true);
    cache_->store(Alice(1), {"user:alice"});
    ASSERT_EQ(1, Uid());
    ASSERT_TRUE(cache_->fronted("user:alice"));
    c.write(*cache_, path_);
    EXPECT_EQ(c.uid, Uid());
    EXPECT_EQ(c.uid, Uid());  // and again, now perhaps from the front
  }
}

TEST_F(CacheFront, EntriesLiveByTheLifeRulesOnTheClock) {
  struct Case {
    time_t after;  // seconds after both entries were stored
    bool object, negative;
  } cases[] = {
      {0, true, true},
      {59, true, true},
      {60, true, false},
      {599, true, false},
      {600, false, false},
      {-5, true, true},  // the clock stepped back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    cache_->flush(true);
    now_ = 100000;
    cache_->store(Alice(1), {"user:alice"});
    cache_->storeNegative("user:ghost");
    ASSERT_FALSE(cache_->fetch("user:alice").isNull());
    ASSERT_TRUE(cache_->fetch("user:ghost").isNegative());
    now_ = 100000 + c.after;
    EXPECT_EQ(c.object, cache_->fronted("user:alice"));
    EXPECT_EQ(c.negative, cache_->fronted("user:ghost"));
    // What the store holds answers either way, with its stored time.
    time_t stored = 0;
    EXPECT_EQ(1, cache_->fetch("user:alice", &stored).getInt("uidNumber", 0));
    EXPECT_EQ(100000, stored);
    EXPECT_TRUE(cache_->fetch("user:ghost").isNegative());
  }
}

TEST_F(CacheFront, KeepsToItsBoundsAndDropsTheLeastRecentlyUsed) {
  cache_->front().setCapacity(2, ObjectFront::kDefaultBytes);
  for (std::string key : {"user:a", "user:b", "user:c"}) {
    ADObject o("CN=" + key.substr(5) + ",DC=example,DC=test");
    o.setGuid(Guid::generate());
    cache_->store(o, {key});
  }
  cache_->fetch("user:a");
  cache_->fetch("user:b");
  cache_->fetch("user:a");
  cache_->fetch("user:c");
  EXPECT_EQ(2u, cache_->front().size());
  EXPECT_TRUE(cache_->fronted("user:a"));
  EXPECT_FALSE(cache_->fronted("user:b"));
  EXPECT_TRUE(cache_->fronted("user:c"));

  // An entry larger than the byte bound is read from the store each time.
  cache_->front().setCapacity(10, 64);
  EXPECT_EQ(0u, cache_->front().size());
  cache_->store(Alice(1), {"user:alice"});
  EXPECT_EQ(1, Uid());
  EXPECT_FALSE(cache_->fronted("user:alice"));

  cache_->front().setCapacity(0, ObjectFront::kDefaultBytes);
  EXPECT_EQ(1, Uid());
  EXPECT_EQ(0u, cache_->front().size());
}

TEST_F(CacheFront, ParallelReadersNeverGoBackToAnOlderCopy) {
  const int kStores = 300;
  cache_->store(Alice(1), {"user:alice"});
  std::atomic<bool> done{false};
  std::atomic<int> wentBack{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        int uid = Uid();
        if (uid < last) ++wentBack;
        last = uid;
      }
    });
  }
  for (int uid = 2; uid <= kStores; ++uid) cache_->store(Alice(uid), {"user:alice"});
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, wentBack.load());
  EXPECT_EQ(kStores, Uid());
}

}  // namespace
}  // namespace torvic
