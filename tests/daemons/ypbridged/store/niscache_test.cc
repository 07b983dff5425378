#include "daemons/ypbridged/store/niscache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "daemons/ypbridged/store/NisException.h"
#include "store_fixture.h"

namespace nis {
namespace {

using nistest::DataDirTest;

std::string S(const char* p, size_t n) { return std::string(p, n); }

TEST(NisCacheKeys, EncodingsReadBack) {
  struct {
    std::string key;
    unsigned char layer;
    std::string internal;
  } cases[] = {
      {"abc", 0, "abc"},
      {"abc", 2, S("\x02\x00" "abc", 5)},
      {S("a\0b", 3), 0, S("\0\0a\0b", 5)},
      {"x", 0, "x"},
      {"", 0, ""},
      {"", 1, S("\x01\x00", 2)},
      {"version", RESERVED_LAYER, S("\xff\x00version", 9)},
      {S("\xff\0x", 3), 0, S("\0\0\xff\0x", 5)},
  };
  for (const auto& c : cases) {
    const std::string k = MakeInternalKey(c.key, c.layer);
    EXPECT_EQ(k, c.internal) << c.key;
    EXPECT_EQ(GetLayer(k.data(), k.size()), c.layer) << c.key;
    EXPECT_EQ(StripLayer(k.data(), k.size()), c.key);
  }
}

TEST_F(DataDirTest, CacheFileNamesCountUpAndEncodeSlashes) {
  EXPECT_EQ(MakeCacheFilename("d", "m", "s", 0), "d:m:s.map");
  { NisCache a("d", "m", "s", "", "", ""); EXPECT_EQ(a.getFilename(), "d:m:s.map"); }
  { NisCache b("d", "m", "s", "", "", ""); EXPECT_EQ(b.getFilename(), "d:m:s.1.map"); }
  { NisCache c("d", "m", "s", "", "", ""); EXPECT_EQ(c.getFilename(), "d:m:s.2.map"); }
  std::string name;
  {
    NisCache evil("../x", "a%b", "dc\n/1", "", "", "");
    name = evil.getFilename();
    EXPECT_EQ(evil.getDomain(), "../x");
  }
  EXPECT_EQ(name, "..%2Fx:a%25b:dc%0A%2F1.map");
  NisCache again(name);
  EXPECT_EQ(again.getServer(), "dc\n/1") << "the metadata keep the real names";
  EXPECT_FALSE(NisCache::IsCacheFile(".map"));
  EXPECT_TRUE(NisCache::IsCacheFile("d:m:s.map"));
  EXPECT_FALSE(NisCache::IsCacheFile("none.map"));
  EXPECT_FALSE(NisCache::IsCacheFile("d:m:s.map.old"));
}

TEST_F(DataDirTest, MetadataSurviveReopening) {
  std::string name;
  const time_t before = time(nullptr);
  {
    NisCache c("dom", "passwd", "dc1", "zh", "tz", "CN=m");
    name = c.getFilename();
    EXPECT_EQ(c.getOrder(), 0u);
    c.put("alice", "alice:x:1", 0);
    EXPECT_EQ(c.getOrder(), 1u);
    c.remove("absent", 0);
    EXPECT_EQ(c.getOrder(), 2u) << "remove of an absent key still raises the order";
    c.setOrder(7);
    c.setHighUSN(Int64(123456789012LL));
    c.setLastCurrentTime(5);
    c.setLastUpdateTime(0);
  }
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  NisCache c(name);
  EXPECT_EQ(c.getDomain(), "dom");
  EXPECT_EQ(c.getMapName(), "passwd");
  EXPECT_EQ(c.getServer(), "dc1");
  EXPECT_EQ(c.getZoneHierarchy(), "zh");
  EXPECT_EQ(c.getTargetZone(), "tz");
  EXPECT_EQ(c.getMapDN(), "CN=m");
  EXPECT_EQ(c.getOrder(), 7u);
  EXPECT_EQ(c.getHighUSN(), Int64(123456789012LL));
  EXPECT_EQ(c.getLastCurrentTime(), 5);
  EXPECT_GE(c.getLastUpdateTime(), before);
  EXPECT_LE(c.getLastUpdateTime(), time(nullptr));
  c.setLastUpdateTime(5);
  EXPECT_EQ(c.getLastUpdateTime(), 5);
  EXPECT_EQ(c.get("alice", 0).getValue(), "alice:x:1");
}

TEST_F(DataDirTest, LayersAreSeparateAndEnumeratedAlone) {
  NisCache c("d", "m", "s", "", "", "");
  EXPECT_FALSE(c.getFirst(0).isValid()) << "only metadata";
  EXPECT_FALSE(c.getFirst(1).isValid());
  c.put("b", "B0", 0);
  c.put("a", "A0", 0);
  c.put("b", "B1", 1);
  c.put("a", "A2", 2);
  c.put("c", "C2", 2);
  c.put(S("z\0y", 3), "Z0", 0);
  c.put(S("\x01\x01", 2), "odd0", 0);  // a layer-0 key that sorts after layer 1
  EXPECT_EQ(c.get("a", 0).getValue(), "A0");
  EXPECT_EQ(c.get("a", 2).getValue(), "A2");
  EXPECT_FALSE(c.get("a", 1).isValid());
  EXPECT_FALSE(c.get("version", 0).isValid()) << "metadata are not layer-0 keys";
  auto walk = [&](unsigned char layer) {
    std::vector<std::string> keys;
    for (MapEntry e = c.getFirst(layer); e.isValid(); e = c.getNext(e.key(), layer))
      keys.push_back(e.key() + "=" + e.value());
    return keys;
  };
  EXPECT_EQ(walk(0), (std::vector<std::string>{S("z\0y=Z0", 6), S("\x01\x01=odd0", 7), "a=A0",
                                               "b=B0"}));
  EXPECT_EQ(walk(1), (std::vector<std::string>{"b=B1"}));
  EXPECT_EQ(walk(2), (std::vector<std::string>{"a=A2", "c=C2"}));
  EXPECT_TRUE(walk(3).empty());
  EXPECT_EQ(c.getNext("aa", 0).key(), "b") << "the given key need not exist";
  c.remove("a", 2);
  EXPECT_EQ(walk(2), (std::vector<std::string>{"c=C2"}));
}

TEST_F(DataDirTest, DeleteOnCloseRemovesTheFile) {
  std::string kept, gone;
  {
    NisCache a("d", "keep", "s", "", "", "");
    NisCache b("d", "gone", "s", "", "", "");
    kept = a.getFilename();
    gone = b.getFilename();
    b.deleteOnClose();
  }
  EXPECT_EQ(access(kept.c_str(), F_OK), 0);
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  EXPECT_EQ(files(), std::vector<std::string>{kept});
}

// A record store with the given records, as a cache file would hold them.
void MakeStore(const std::string& path, const std::vector<std::pair<std::string, std::string>>& r) {
  torvic::DBStore s;
  s.open(path, torvic::DB_RECORDS_CREATE, 0600);
  for (const auto& kv : r) s.store(torvic::DBThing(kv.first), torvic::DBThing(kv.second), true);
}

std::string Meta(const char* name) { return MakeInternalKey(name, RESERVED_LAYER); }
std::string Int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(DataDirTest, OpeningRefusesBadFiles) {
  MakeStore("empty.map", {});
  MakeStore("noversion.map", {{Meta("domain"), "d"}});
  MakeStore("short.map", {{Meta("domain"), "d"}, {Meta("version"), "\x01\x00"}});
  MakeStore("v2.map", {{Meta("version"), Int32(2)}});
  dir_.write("random.map", std::string(8192, '\x37'));
  dir_.write("zero.map", "");
  struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"empty.map", "NisCache is not intact"},
      {"noversion.map", "Cache file version is too old"},
      {"short.map", "Cache file version unreadable"},
      {"v2.map", "Incorrect version"},
      {"random.map", "Failed to open NisCache"},
      {"zero.map", "Failed to open NisCache"},
      {"missing.map", "Failed to open NisCache"},
  };
  for (const auto& c : cases) {
    std::string before = access(c.file, F_OK) == 0 ? harness::ReadFile(c.file) : "";
    try {
      NisCache cache(c.file);
      ADD_FAILURE() << c.file << " opened";
    } catch (BadCacheFileError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.file;
      EXPECT_EQ(e.arg(), c.file);
    }
    if (!before.empty()) {
      EXPECT_EQ(harness::ReadFile(c.file), before) << c.file << " changed";
    }
  }
  EXPECT_NE(access("missing.map", F_OK), 0);
}

TEST_F(DataDirTest, ShortOrderRecordOpensWithOrderZero) {
  MakeStore("o.map", {{Meta("version"), Int32(1)}, {Meta("order"), Int32(9)},
                      {Meta("usn"), "123"}});
  NisCache c("o.map");
  EXPECT_EQ(c.getOrder(), 0u);
  EXPECT_EQ(c.getHighUSN(), Int64());
}

TEST_F(DataDirTest, KilledCreationLeavesNoFileOrARefusedOne) {
  std::string good;
  {
    NisCache g("d", "m", "s", "", "", "");
    g.put("k", "v", 0);
    g.setOrder(42);
    good = g.getFilename();
  }
  // Kill children at growing delays, from before the file exists to after
  // it is complete; every file left is either refused or whole.
  int refused = 0, whole = 0;
  const std::vector<int> delays = nistest::KillDelays();
  for (int delay : delays) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      NisCache c("d", "m", "s", "zh", "tz", "dn", false);
      {
        NisCache::Batch b(c);
        for (int i = 0; i < 3000; ++i) c.put("user" + std::to_string(i), std::string(80, 'x'), 0);
        c.finishCreation();
      }
      _exit(0);
    }
    nistest::KillAfter(pid, delay);
    for (const std::string& f : files()) {
      if (f == good || !NisCache::IsCacheFile(f)) continue;
      try {
        NisCache c(f);
        EXPECT_TRUE(c.get("user2999", 0).isValid()) << f << " opened but is incomplete";
        ++whole;
      } catch (BadCacheFileError&) {
        ++refused;
      }
      unlink(f.c_str());
    }
  }
  NisCache g(good);
  EXPECT_EQ(g.getOrder(), 42u);
  EXPECT_EQ(g.get("k", 0).getValue(), "v");
  EXPECT_GT(whole, 0) << "the child left to finish made no cache";
}

}  // namespace
}  // namespace nis

namespace nis {
namespace {

TEST_F(DataDirTest, LookupsNeverServeAValueOlderThanTheLastWrite) {
  NisCache c("d", "m", "s", "", "", "");
  c.put("k", "1", 0);
  EXPECT_EQ(c.get("k", 0).getValue(), "1");
  c.put("k", "2", 0);
  EXPECT_EQ(c.get("k", 0).getValue(), "2");
  c.remove("k", 0);
  EXPECT_FALSE(c.get("k", 0).isValid());
  EXPECT_FALSE(c.get("k", 1).isValid()) << "layers apart in the front too";
  // Readers racing a writer see the values in order, and the last one at
  // the end.
  std::atomic<bool> done{false};
  std::atomic<bool> backwards{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      long last = -1;
      while (!done) {
        MapEntry e = c.get("n", 0);
        if (!e.isValid()) continue;
        long v = std::stol(e.getValue());
        if (v < last) backwards = true;
        last = v;
      }
    });
  for (int i = 0; i < 2000; ++i) c.put("n", std::to_string(i), 0);
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(backwards);
  EXPECT_EQ(c.get("n", 0).getValue(), "1999");
}

}  // namespace
}  // namespace nis
