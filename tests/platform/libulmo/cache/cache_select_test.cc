// Choosing cached objects by what they hold, in plain and encrypted caches:
// negative entries and entries of another process's key are left out.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "harness/tempdir.h"
#include "platform/libulmo/cache/torvic_cache.h"

namespace torvic {
namespace {

ADObject Named(const std::string& name, bool marked) {
  ADObject o("CN=" + name + ",CN=Users,DC=example,DC=test");
  o.setGuid(Guid::generate());
  o["sAMAccountName"] = name;
  if (marked) o["description"] = "marked";
  return o;
}

std::set<std::string> Marked(TorvicCache& cache) {
  std::set<std::string> names;
  for (const ADObject& o :
       cache.select([](const ADObject& o) { return o.getString("description", "") == "marked"; })) {
    EXPECT_EQ(o.getCache(), &cache);
    names.insert(o.getString("sAMAccountName", ""));
  }
  return names;
}

TEST(CacheSelect, PicksStoredObjectsOnly) {
  harness::TempDir tmp;
  struct Case {
    const char* what;
    bool encrypted;
  };
  for (const Case& c : {Case{"plain", false}, Case{"encrypted", true}}) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp.sub(std::string(c.what) + ".cache");
    auto make = [&] {
      if (!c.encrypted) return std::make_unique<TorvicCache>(new DBStore, nullptr);
      DBCryptStore* store = new DBCryptStore;
      store->setEncType("aes256-cts-hmac-sha1-96");
      return std::make_unique<TorvicCache>(store, nullptr);
    };
    std::unique_ptr<TorvicCache> cache = make();
    cache->open(path, DB_CREATE);
    EXPECT_TRUE(Marked(*cache).empty());
    cache->store(Named("alice", true));
    cache->store(Named("bob", false));
    cache->store(Named("carol", true));
    cache->storeNegative("user:nobody");
    EXPECT_EQ(Marked(*cache), (std::set<std::string>{"alice", "carol"}));
    EXPECT_EQ(cache->select([](const ADObject&) { return true; }).size(), 3u);

    // Another process's key reads nothing of an encrypted cache.
    std::unique_ptr<TorvicCache> other = make();
    other->open(path, DB_CREATE);
    EXPECT_EQ(Marked(*other).size(), c.encrypted ? 0u : 2u);
  }
}

}  // namespace
}  // namespace torvic
