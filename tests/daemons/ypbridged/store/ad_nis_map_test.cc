#include "daemons/ypbridged/store/ADNisMap.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "store_fixture.h"

namespace nis {
namespace {

using nistest::DataDirTest;
using nistest::TestMap;

std::shared_ptr<NisCache> NewCache(const std::string& map = "hosts") {
  return std::make_shared<NisCache>("d", map, "s", "zh", "tz", "CN=hosts");
}

TEST_F(DataDirTest, LookupsServeLayerZeroOnly) {
  auto cache = NewCache();
  auto map = std::make_shared<TestMap>(cache);
  map->cachePut("h1", "10.0.0.1 h1", 0);
  map->cachePut("10.0.0.1", "10.0.0.1 h1", 2);
  map->cachePut("only1", "x", 1);
  EXPECT_EQ(map->match("h1"), "10.0.0.1 h1");
  EXPECT_THROW(map->match("10.0.0.1"), UnknownKeyError);
  EXPECT_THROW(map->match("only1"), UnknownKeyError);
  EXPECT_EQ(map->getFirst().key(), "h1");
  EXPECT_FALSE(map->getNext("h1").isValid());
  EXPECT_EQ(map->cacheGet("10.0.0.1", 2).getValue(), "10.0.0.1 h1");
  EXPECT_THROW(map->cacheGet("h1", 2), UnknownKeyError);
  EXPECT_EQ(map->getName(), "hosts");
  EXPECT_EQ(map->getMapDN(), "CN=hosts");
  EXPECT_EQ(map->getZoneHierarchy(), "zh");
  EXPECT_EQ(map->getTargetZone(), "tz");
  EXPECT_STREQ(map->type_name(), "ADNisMap");
  EXPECT_TRUE(map->getDerivedMaps().empty());
  EXPECT_TRUE(map->canServeToClients());
}

TEST_F(DataDirTest, EmptyKeyIsRefusedAndNothingStored) {
  auto cache = NewCache();
  auto map = std::make_shared<TestMap>(cache);
  map->cachePut("k", "old", 1);
  const uint32_t order = map->getOrder();
  try {
    map->cachePut("", "the value", 1);
    FAIL();
  } catch (DatabaseError& e) {
    EXPECT_STREQ(e.what(), "empty key from: the value");
  }
  EXPECT_EQ(map->getOrder(), order);
  EXPECT_FALSE(map->cacheGet("k", 1).getValue().empty());
  map->cachePut("k", "new", 1);
  EXPECT_EQ(map->cacheGet("k", 1).getValue(), "new");
}

TEST_F(DataDirTest, UpdateIntervals) {
  struct {
    const char* conf;
    int general;
    int own;
    const char* warn;
  } cases[] = {
      {"", 1800, 1800, nullptr},
      {"nisd.update.interval: 600\n", 600, 600, nullptr},
      {"nisd.update.interval: 600\nnisd.update.interval.hosts: 0\n", 600, 0, nullptr},
      {"nisd.update.interval: -5\n", 1800, 1800,
       "Negative value for property nisd.update.interval not allowed. Using 1800 seconds"},
      {"nisd.update.interval: 300\nnisd.update.interval.hosts: -1\n", 300, 300,
       "Negative value for property nisd.update.interval.hosts not allowed. Using 300 seconds"},
  };
  auto cache = NewCache();
  for (const auto& c : cases) {
    configure(c.conf);
    ADNisMap::resetDefaultUpdateInterval();
    nistest::LogWatch log;
    const time_t now = time(nullptr);
    TestMap map(cache);
    EXPECT_EQ(ADNisMap::defaultUpdateInterval, c.general) << c.conf;
    EXPECT_EQ(map.getUpdateInterval(), c.own) << c.conf;
    if (c.own == 0) {
      EXPECT_EQ(map.getNextUpdateTime(), NEVER);
      map.setNextUpdateTime();
      EXPECT_EQ(map.getNextUpdateTime(), NEVER);
    } else {
      EXPECT_GE(map.getNextUpdateTime(), now + c.own);
      EXPECT_LE(map.getNextUpdateTime(), time(nullptr) + c.own);
    }
    if (c.warn) {
      EXPECT_EQ(log.count(c.warn), 1) << log.all();
    }
  }
}

TEST_F(DataDirTest, DefaultIntervalIsReadOncePerReset) {
  configure("nisd.update.interval: 60\n");
  auto a = NewCache("a");
  auto b = NewCache("b");
  TestMap ma(a), mb(b);
  nistest::LogWatch log;
  ADNisMap::resetDefaultUpdateInterval();
  ma.reconfigure();
  mb.reconfigure();
  EXPECT_EQ(log.count("ADNisMap: nisd.update.interval=60 seconds"), 1);
  EXPECT_EQ(log.count("ADNisMap: nisd.update.interval.a=60 seconds"), 1);
  EXPECT_EQ(log.count("ADNisMap: nisd.update.interval.b=60 seconds"), 1);
}

TEST_F(DataDirTest, DeletedMapTakesItsCacheFileAlong) {
  std::string kept, gone;
  {
    auto c1 = NewCache("kept");
    auto c2 = NewCache("gone");
    kept = c1->getFilename();
    gone = c2->getFilename();
    auto m1 = std::make_shared<TestMap>(c1);
    auto m2 = std::make_shared<TestMap>(c2);
    m2->deleteOnClose();
  }
  EXPECT_EQ(access(kept.c_str(), F_OK), 0);
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  NisCache again(kept);
  EXPECT_EQ(again.getMapDN(), "CN=hosts");
}

TEST_F(DataDirTest, SetCacheMarksTheOldOne) {
  auto old = NewCache();
  const std::string oldFile = old->getFilename();
  auto map = std::make_shared<TestMap>(old);
  old.reset();
  auto fresh = NewCache();
  fresh->put("new", "1", 0);
  map->setCache(fresh);
  EXPECT_NE(access(oldFile.c_str(), F_OK), 0) << "the last holder let the old cache go";
  EXPECT_EQ(map->match("new"), "1");
}

TEST_F(DataDirTest, DerivedMapServesOneLayerOfItsSource) {
  auto cache = NewCache();
  auto source = std::make_shared<TestMap>(cache);
  source->cachePut("h1", "line", 0);
  source->cachePut("10.0.0.1", "line", 2);
  source->cachePut("10.0.0.2", "line2", 2);
  DerivedMap byaddr("hosts.byaddr", source, 2);
  DerivedMap other("hosts.other", source, 3);
  EXPECT_EQ(byaddr.match("10.0.0.1"), "line");
  EXPECT_THROW(byaddr.match("h1"), UnknownKeyError);
  EXPECT_THROW(source->match("10.0.0.1"), UnknownKeyError);
  EXPECT_EQ(byaddr.getFirst().key(), "10.0.0.1");
  EXPECT_EQ(byaddr.getNext("10.0.0.1").key(), "10.0.0.2");
  EXPECT_FALSE(byaddr.getNext("10.0.0.2").isValid());
  EXPECT_FALSE(other.getFirst().isValid());
  const uint32_t before = byaddr.getOrder();
  source->cachePut("h2", "x", 0);
  EXPECT_EQ(byaddr.getOrder(), before + 1);
  EXPECT_EQ(byaddr.getDomain(), "d");
  EXPECT_EQ(byaddr.getServer(), "s");
  EXPECT_EQ(&byaddr.getReaderWriterLock(), &other.getReaderWriterLock());
  EXPECT_EQ(&byaddr.getReaderWriterLock(), &source->getReaderWriterLock());
  // A read lock through one view holds back the source's writer.
  std::atomic<bool> wrote{false};
  std::thread w;
  {
    ReaderLock r(other.getReaderWriterLock());
    w = std::thread([&] {
      WriterLock wl(source->getReaderWriterLock());
      wrote = true;
    });
    usleep(30000);
    EXPECT_FALSE(wrote);
  }
  w.join();
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace nis
