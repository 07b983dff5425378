#include "daemons/ypbridged/store/IntrinsicADNisMap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "store_fixture.h"

namespace nis {
namespace {

using nistest::Account;
using nistest::DataDirTest;
using nistest::TestIntrinsicMap;

using Horde = IntrinsicADNisMap::DataHorde;

std::shared_ptr<TestIntrinsicMap> NewPasswd() {
  auto cache = std::make_shared<NisCache>("d", "passwd", "dc1", "zh", "tz", "");
  return std::make_shared<TestIntrinsicMap>(cache);
}

std::vector<Account> Users() {
  return {{"alice", "1001", "alice:x:1001:100::/home/alice:/bin/sh"},
          {"bobby", "1002", "bobby:x:1002:100::/home/bobby:/bin/sh"},
          {"carol", "1003", "carol:x:1003:100::/home/carol:/bin/sh"}};
}

TEST(Checksum, FoldOfShortAndWholeWords) {
  struct {
    std::string bytes;
    uint32_t sum;
  } cases[] = {
      {"", 0},
      {"a", 1 + 0x61000000u},
      {"ab", 2 + 0x61620000u},
      {"abc", 3 + 0x61626300u},
      {"abcd", 4 + 0x61626364u},
      {"abcde", 5 + 0x61626364u + 1 + 0x65000000u},
  };
  for (const auto& c : cases) {
    uint32_t total = 0;
    FoldChecksum(total, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(total, c.sum) << c.bytes;
  }
}

TEST_F(DataDirTest, ChecksumOfTheWorkedExample) {
  Horde h("d", "passwd", "s", "", "");
  h.add("abc", "1", "abc:x:1:");
  EXPECT_EQ(h.getTotal(), 0x6BFEF789u);
  EXPECT_EQ(h.getChecksum().substr(0, 9), "6bfef789:");
}

TEST_F(DataDirTest, ChecksumIgnoresOrderButSeesSwappedIds) {
  Horde a("d", "passwd", "s", "", ""), b("d", "passwd", "s", "", ""),
      swapped("d", "passwd", "s", "", "");
  a.add("alice", "1001", "alice:1001");
  a.add("bobby", "1002", "bobby:1002");
  b.add("bobby", "1002", "bobby:1002");
  b.add("alice", "1001", "alice:1001");
  swapped.add("alice", "1002", "alice:1002");
  swapped.add("bobby", "1001", "bobby:1001");
  EXPECT_EQ(a.getChecksum(), b.getChecksum());
  EXPECT_EQ(a.getTotal(), swapped.getTotal()) << "the plain total cannot see the swap";
  EXPECT_NE(a.getChecksum(), swapped.getChecksum());
}

TEST_F(DataDirTest, FirstLoadReplacesAndARepeatKeepsTheCache) {
  nistest::LogWatch log;
  auto map = NewPasswd();
  map->setOrder(10);
  map->load(Users());
  EXPECT_EQ(map->getOrder(), 11u);
  EXPECT_EQ(map->match("alice"), Users()[0].line);
  EXPECT_EQ(map->matchByID("1002"), Users()[1].line);
  EXPECT_THROW(map->matchByID("9999"), UnknownKeyError);
  EXPECT_EQ(map->getFirstByID().key(), "1001");
  EXPECT_EQ(map->getNextByID("1001").key(), "1002");
  EXPECT_EQ(map->cacheGet(CHECKSUM, META_LAYER).getValue().size() > 9, true);
  const std::vector<std::string> after = files();
  EXPECT_EQ(after, (std::vector<std::string>{"d:passwd:dc1.1.map"})) << "old cache removed";
  std::vector<Account> shuffled = Users();
  std::swap(shuffled[0], shuffled[2]);
  map->load(shuffled);
  EXPECT_EQ(log.count("Data has not changed for map 'passwd', server dc1"), 1) << log.all();
  EXPECT_EQ(map->getOrder(), 11u);
  EXPECT_EQ(files(), after) << "no new file for unchanged data";
  std::vector<Account> swapped = Users();
  std::swap(swapped[0].id, swapped[1].id);
  swapped[0].line = "alice:x:1002:100::/home/alice:/bin/sh";
  swapped[1].line = "bobby:x:1001:100::/home/bobby:/bin/sh";
  map->load(swapped);
  EXPECT_EQ(map->getOrder(), 12u);
  EXPECT_EQ(map->matchByID("1002"), swapped[0].line) << "the uid swap is served";
  EXPECT_EQ(log.count("Replacing old data for map 'passwd', server dc1"), 2);
}

TEST_F(DataDirTest, TemporaryFileHasNoNameWhileTheLoadRuns) {
  Horde h("d", "passwd", "s", "", "");
  h.add("alice", "1", "line");
  for (const std::string& f : files()) EXPECT_EQ(f.find(".temp"), std::string::npos) << f;
}

TEST_F(DataDirTest, WithoutTheDataHordeRecordsGoStraightIntoANewCache) {
  configure("nisd.datahorde.enable: false\n");
  auto map = NewPasswd();
  map->load(Users());
  EXPECT_EQ(map->match("bobby"), Users()[1].line);
  const std::vector<std::string> first = files();
  map->load(Users());
  EXPECT_NE(files(), first) << "always replaced";
  EXPECT_EQ(map->matchByID("1003"), Users()[2].line);
  Horde h("d", "passwd", "s", "", "");
  EXPECT_THROW(h.getChecksum(), UnknownKeyError);
}

TEST_F(DataDirTest, OverlongFieldIsLeftOutOfTheLoad) {
  nistest::LogWatch log;
  auto map = NewPasswd();
  std::vector<Account> users = Users();
  users.push_back({"huge", "2000", std::string(70000, 'x')});
  map->load(users);
  EXPECT_THROW(map->match("huge"), UnknownKeyError);
  EXPECT_EQ(map->match("carol"), Users()[2].line);
  EXPECT_EQ(log.count("Map 'passwd': entry 'huge'"), 1) << log.all();
}

// A thousand caches made and dropped: in memory, as each costs the disk's
// syncs of a new database file.
class MemoryDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    ASSERT_NE(mkdtemp(dir_), nullptr);
    ASSERT_EQ(chdir(dir_), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_.c_str()), 0);
    ASSERT_EQ(system((std::string("rm -rf ") + dir_).c_str()), 0);
  }
  size_t caches() {
    size_t n = 0;
    DIR* d = opendir(".");
    while (struct dirent* e = readdir(d)) n += NisCache::IsCacheFile(e->d_name);
    closedir(d);
    return n;
  }
  char dir_[64] = "/dev/shm/nis_store_test.XXXXXX";
  std::string old_;
};

TEST_F(MemoryDataDirTest, CacheSwapsUnderDerivedAndByIdLookups) {
  auto map = NewPasswd();
  map->load(Users());
  auto byuid = std::make_shared<DerivedMap>("passwd.byuid", map, ID_LAYER);
  std::atomic<bool> stop{false};
  std::atomic<long> lookups{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      while (!stop) {
        try {
          if (t % 2) {
            EXPECT_FALSE(byuid->match("1001").empty());
            EXPECT_TRUE(byuid->getNext(byuid->getFirst().key()).isValid());
          } else {
            EXPECT_FALSE(map->matchByID("1002").empty());
            EXPECT_TRUE(map->getFirst().isValid());
          }
        } catch (NisException& e) {
          ADD_FAILURE() << e.msg();
        }
        ++lookups;
      }
    });
  for (int i = 0; i < 1000; ++i) {
    std::vector<Account> users = Users();
    users[2].line += std::to_string(i);  // new data each time: a new cache
    map->load(users);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(lookups, 0);
  EXPECT_EQ(caches(), 1u) << "every swapped cache was removed";
}

TEST_F(DataDirTest, KilledLoadLeavesNoFileOrARefusedOne) {
  std::string good;
  {
    auto map = NewPasswd();
    map->load(Users());
    good = files().at(0);
  }
  uint32_t order;
  {
    // Closed before the children start: a cache file has one user at a time.
    NisCache check(good);
    order = check.getOrder();
  }
  std::vector<Account> many;
  for (int i = 0; i < 4000; ++i)
    many.push_back({"u" + std::to_string(i), std::to_string(5000 + i), std::string(60, 'y')});
  int left = 0, whole = 0;
  const std::vector<int> delays = nistest::KillDelays();
  for (int delay : delays) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto cache = std::make_shared<NisCache>(good);
      TestIntrinsicMap map(cache);
      map.load(many);
      _exit(0);
    }
    nistest::KillAfter(pid, delay);
    for (const std::string& f : files()) {
      if (f == good || !NisCache::IsCacheFile(f)) continue;
      ++left;
      try {
        NisCache c(f);
        EXPECT_TRUE(c.get("u3999", 0).isValid()) << f << " opened but is incomplete";
        ++whole;
      } catch (BadCacheFileError&) {
      }
      unlink(f.c_str());
    }
  }
  NisCache again(good);
  EXPECT_EQ(again.getOrder(), order);
  EXPECT_TRUE(again.get("alice", 0).isValid());
  EXPECT_GT(left, 0) << "no child got as far as a new cache file";
  EXPECT_GT(whole, 0) << "no child finished its load";
}

}  // namespace
}  // namespace nis
