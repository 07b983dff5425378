#include "daemons/ypbridged/store/CacheSnapshot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/SlowMapIterator.h"
#include "harness/isolated.h"
#include "store_fixture.h"

namespace nis {
namespace {

using nistest::DataDirTest;
using nistest::TestMap;

std::shared_ptr<TestMap> MakeMap(const std::vector<std::pair<std::string, std::string>>& entries,
                                 uint32_t order, const std::string& name = "m") {
  auto cache = std::make_shared<NisCache>("d", name, "s", "", "", "");
  for (const auto& e : entries) cache->put(e.first, e.second, 0);
  cache->put("hidden", "in layer 1", 1);
  if (order) cache->setOrder(order);
  return std::make_shared<TestMap>(cache);
}

std::vector<std::string> Drain(MapIterator& it) {
  std::vector<std::string> out;
  for (MapEntry e = *it; e.isValid(); e = *++it) out.push_back(e.key() + "=" + e.value());
  return out;
}

TEST_F(DataDirTest, SnapshotFileIsTheDocumentedLayout) {
  auto map = MakeMap({{"k1", "v"}}, 5);
  auto snap = std::make_shared<CacheSnapshot>(map, "d", "s");
  EXPECT_EQ(snap->getFilename(), "d:m:s:5.snap");
  const unsigned char want[40] = {'S', 'N', 'A', 'P', 40, 0, 0, 0, 24, 0, 27, 0, 30, 0,
                                  0,   0,   5,   0,   0, 0, 33, 0, 0, 0, 1, 0, 'd', 1,
                                  0,   'm', 1,   0,   's', 2, 0, 'k', '1', 1, 0, 'v'};
  EXPECT_EQ(harness::ReadFile("d:m:s:5.snap"),
            std::string(reinterpret_cast<const char*>(want), sizeof want));
  EXPECT_EQ(snap->getOrder(), 5u);
  EXPECT_EQ(Drain(*snap->getIterator(snap)), std::vector<std::string>{"k1=v"});
  CacheSnapshot reopened("d:m:s:5.snap");
  EXPECT_EQ(reopened.getDomain(), "d");
  EXPECT_EQ(reopened.getMapName(), "m");
  EXPECT_EQ(reopened.getServer(), "s");
  EXPECT_EQ(reopened.getOrder(), 5u);
  reopened.preserveOnClose();
}

TEST_F(DataDirTest, EmptyMapSnapshotHasNoRecords) {
  auto map = MakeMap({}, 3);
  auto snap = std::make_shared<CacheSnapshot>(map, "d", "s");
  const std::string bytes = harness::ReadFile(snap->getFilename());
  EXPECT_EQ(bytes.size(), 33u);
  auto it = snap->getIterator(snap);
  EXPECT_FALSE((**it).isValid());
  ++*it;
  EXPECT_FALSE((**it).isValid());
}

TEST_F(DataDirTest, BadSnapshotsAreRefused) {
  std::string good;
  {
    auto map = MakeMap({{"k1", "v"}}, 5);
    CacheSnapshot s(map, "d", "s");
    s.preserveOnClose();
    good = harness::ReadFile(s.getFilename());
  }
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct {
    const char* name;
    std::string contents;
    const char* message;
  } opening[] = {
      {"zero.snap", std::string(24, '\0') + good.substr(24), "Bad magic number"},
      {"cut.snap", good.substr(0, 37), "Corrupt header in snapshot (file length)"},
      {"long.snap", good + "xx", "Corrupt header in snapshot (file length)"},
      {"mapoff.snap", with(10, std::string("\x22\x00", 2)),
       "Corrupt header in snapshot (string offsets)"},
      {"lowoff.snap", with(8, std::string("\x02\x00", 2)),
       "Corrupt header in snapshot (string offsets)"},
      {"recoff.snap", with(20, std::string("\x40\x00", 2)),
       "Corrupt header in snapshot (string offsets)"},
      {"strlen.snap", with(24, std::string("\x20\x00", 2)), "snapshot read failed string failed"},
      {"tiny.snap", "SNAP", "snapshot header read failed"},
  };
  for (const auto& c : opening) {
    dir_.write(c.name, c.contents);
    try {
      CacheSnapshot s(c.name);
      ADD_FAILURE() << c.name << " opened";
    } catch (FileSystemError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(harness::ReadFile(c.name), c.contents) << "a refused file is left as it was";
  }
  // A record whose length runs past the end: refused when read, never
  // read beyond the file.
  dir_.write("rec.snap", with(33, std::string("\xff\x00", 2)));
  auto s = std::make_shared<CacheSnapshot>("rec.snap");
  auto it = s->getIterator(s);
  try {
    *(*it);
    ADD_FAILURE() << "a record past the end was read";
  } catch (FileReadError& e) {
    EXPECT_STREQ(e.what(), "Reading from snapshot");
    EXPECT_EQ(e.arg(), "rec.snap");
  }
}

TEST_F(DataDirTest, InterleavedIteratorsEachYieldEveryRecord) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 50; ++i) entries.emplace_back("key" + std::to_string(100 + i), "v");
  auto map = MakeMap(entries, 0);
  auto a = map->getAll();
  auto b = map->getAll();
  ASSERT_EQ(map->currentSnapshot().use_count(), 4) << "one snapshot for two getAll calls";
  std::vector<std::string> ka, kb;
  for (;;) {
    MapEntry ea = **a, eb = **b;
    if (!ea.isValid() && !eb.isValid()) break;
    if (ea.isValid()) ka.push_back(ea.key());
    if (eb.isValid()) kb.push_back(eb.key());
    ++*a;
    ++*b;
  }
  EXPECT_EQ(ka.size(), 50u);
  EXPECT_EQ(ka, kb);
  EXPECT_FALSE((**a).isValid());
  ++*a;
  EXPECT_FALSE((**a).isValid()) << "at end stays at end";
}

TEST_F(DataDirTest, OlderIteratorKeepsTheOldEntriesAfterAnOrderChange) {
  auto cache = std::make_shared<NisCache>("d", "m", "s", "", "", "");
  cache->put("a", "1", 0);
  auto map = std::make_shared<TestMap>(cache);
  auto old = map->getAll();
  const std::string oldFile = map->currentSnapshot()->getFilename();
  map->cachePut("b", "2", 0);
  map->updateSnapshot();
  const std::string newFile = map->currentSnapshot()->getFilename();
  EXPECT_NE(oldFile, newFile);
  EXPECT_EQ(Drain(*map->getAll()), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(Drain(*old), std::vector<std::string>{"a=1"});
  EXPECT_EQ(access(oldFile.c_str(), F_OK), 0) << "kept while an iterator holds it";
  old.reset();
  EXPECT_NE(access(oldFile.c_str(), F_OK), 0) << "removed with its last iterator";
}

TEST_F(DataDirTest, AttachTakesOnlyItsOwnMapAtItsOrder) {
  nistest::LogWatch log;
  auto map = MakeMap({{"a", "1"}}, 7);
  auto other = MakeMap({{"a", "1"}}, 7, "other");
  auto at7 = std::make_shared<CacheSnapshot>(map, "d", "s");
  auto ofOther = std::make_shared<CacheSnapshot>(other, "d", "s");
  map->attachSnapshot(ofOther);
  EXPECT_EQ(map->currentSnapshot(), nullptr);
  map->attachSnapshot(at7);
  EXPECT_EQ(map->currentSnapshot(), at7);
  EXPECT_EQ(log.count("Map m attaches snapshot 'd:m:s:7.snap'"), 1);
  EXPECT_EQ(log.count("Map m rejects snapshot 'd:other:s:7.snap'"), 1);
  map->setOrder(6);
  auto at6 = at7;
  at7.reset();
  map->attachSnapshot(at6);
  EXPECT_EQ(log.count("rejects snapshot 'd:m:s:7.snap'"), 1) << "order 7 offered to a map at 6";
}

TEST_F(DataDirTest, UpdateWithoutSnapshotWritesNothingAndMapsKeepTheirFile) {
  std::string file;
  {
    auto map = MakeMap({{"a", "1"}}, 2);
    map->updateSnapshot();
    EXPECT_EQ(map->currentSnapshot(), nullptr);
    map->getAll();
    file = map->currentSnapshot()->getFilename();
  }
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "a map not marked keeps its snapshot file";
  {
    auto map = MakeMap({{"a", "1"}}, 9, "gone");
    auto it = map->getAll();
    file = map->currentSnapshot()->getFilename();
    map->deleteOnClose();
    map.reset();
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "still read by an iterator";
  }
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_FALSE(CacheSnapshot::IsCacheSnapshotFile(".snap"));
  EXPECT_FALSE(CacheSnapshot::IsCacheSnapshotFile("x.snap"));
  dir_.write("x.snap", "");
  EXPECT_TRUE(CacheSnapshot::IsCacheSnapshotFile("x.snap"));
}

TEST_F(DataDirTest, OverlongEntryIsLeftOutOfTheSnapshot) {
  nistest::LogWatch log;
  auto map = MakeMap({{"a", "1"}, {"big", std::string(70000, 'x')}, {"c", "3"}}, 0);
  auto it = map->getAll();
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"a=1", "c=3"}));
  EXPECT_EQ(log.count("Map m: entry 'big'"), 1) << log.all();
}

TEST(SnapshotUnwritable, ReadOnlyDirectoryGivesTheSlowIterator) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for a mount namespace";
  harness::TempDir dir;
  EXPECT_TRUE(harness::Isolated().run([&] {
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto map = MakeMap({{"a", "1"}, {"b", "2"}}, 4);
    ASSERT_EQ(mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, dir.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr), 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    nistest::LogWatch log;
    auto it = map->getAll();
    EXPECT_NE(dynamic_cast<SlowMapIterator*>(it.get()), nullptr);
    EXPECT_EQ(map->currentSnapshot(), nullptr);
    EXPECT_EQ(log.count("using inefficient iterator"), 1) << log.all();
    EXPECT_EQ(it->getMapName(), "m");
    // The slow walk holds the map's read lock until its end.
    EXPECT_EQ(**it, MapEntry("a", "1"));
    EXPECT_EQ(map->getReaderWriterLock().readerCount(), 1);
    EXPECT_EQ(*++*it, MapEntry("b", "2"));
    EXPECT_FALSE((*++*it).isValid());
    EXPECT_EQ(map->getReaderWriterLock().readerCount(), 0);
    EXPECT_EQ(access("d:m:s:4.snap", F_OK), -1);
  }));
}

TEST_F(DataDirTest, KilledSnapshotWriteLeavesNoFileOrABadMagic) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 20000; ++i) entries.emplace_back("key" + std::to_string(i), "value");
  const std::string cacheFile = "d:m:s.map";
  MakeMap(entries, 3);  // closed again before the children open it
  int seen = 0;
  const std::vector<int> delays = nistest::KillDelays();
  for (int delay : delays) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens the cache itself: a database connection is never
      // used across fork.
      auto cache = std::make_shared<NisCache>(cacheFile);
      auto map = std::make_shared<TestMap>(cache);
      CacheSnapshot s(map, "d", "s");
      s.preserveOnClose();
      _exit(0);
    }
    nistest::KillAfter(pid, delay);
    if (access("d:m:s:3.snap", F_OK) != 0) continue;
    ++seen;
    try {
      auto s = std::make_shared<CacheSnapshot>("d:m:s:3.snap");
      EXPECT_EQ(Drain(*s->getIterator(s)).size(), entries.size()) << "a whole file is complete";
    } catch (BadSnapshotFileError& e) {
      EXPECT_STREQ(e.what(), "Bad magic number");
      unlink("d:m:s:3.snap");
    }
  }
  EXPECT_GT(seen, 0) << "the child left to finish wrote no snapshot";
}

}  // namespace
}  // namespace nis

namespace nis {
namespace {

TEST_F(DataDirTest, SnapshotNamesKeepInsideTheDataDirectory) {
  auto cache = std::make_shared<NisCache>("../d", "m/x", "s%", "", "", "");
  cache->put("a", "1", 0);
  auto map = std::make_shared<TestMap>(cache);
  auto it = map->getAll();
  EXPECT_EQ(map->currentSnapshot()->getFilename(), "..%2Fd:m%2Fx:s%25:1.snap");
  EXPECT_EQ(map->currentSnapshot()->getMapName(), "m/x") << "the header keeps the real name";
  EXPECT_EQ(access("..%2Fd:m%2Fx:s%25:1.snap", F_OK), 0);
}

}  // namespace
}  // namespace nis
