// MyBinding's writes without a directory: each drops the object from the
// editor's cache before the library binding is asked, and a move to the
// parent the object already has asks nothing. The library binding here has
// a controller that refuses connections, so any call of it fails.
#include "ldap/my_binding.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cache/object_cache.h"
#include "context.h"

namespace {

const char kDn[] = "CN=box,OU=A,DC=example,DC=test";

class MyBindingWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    gContextTab = &tab;
    tab.cache->memory();
    tab.cache->enable(true);
  }
  void TearDown() override { gContextTab = nullptr; }

  void Cached() {
    torvic::ADObject o(kDn);
    o["description"] = "cached";
    tab.cache->cacheObject(o, nullptr, "");
    ASSERT_FALSE(tab.cache->lookupDN(kDn, nullptr, "").isNull());
  }
  bool StillCached() { return !tab.cache->lookupDN(kDn, nullptr, "").isNull(); }

  ContextTab tab;
  MyBinding binding{std::make_shared<ADBinding>("example.test", "FILE:/nonexistent", false, "127.0.0.1")};
};

TEST_F(MyBindingWrites, EveryWriteDropsTheCachedObjectFirst) {
  const struct {
    const char* what;
    std::function<void(torvic::ADObject&)> write;
  } writes[] = {
      {"add", [&](torvic::ADObject& o) { binding.add(o); }},
      {"rename", [&](torvic::ADObject& o) { binding.rename(o, "other"); }},
      {"move", [&](torvic::ADObject& o) { binding.move(o, "OU=B,DC=example,DC=test"); }},
      {"update", [&](torvic::ADObject& o) { binding.update(o, 2); }},
      {"remove", [&](torvic::ADObject& o) { binding.remove(o, false); }},
  };
  for (const auto& w : writes) {
    Cached();
    torvic::ADObject o(kDn);
    o["description"] = "new";
    EXPECT_ANY_THROW(w.write(o)) << w.what;  // the library was asked
    EXPECT_FALSE(StillCached()) << w.what;
    EXPECT_EQ(kDn, o.dn()) << w.what;  // a failed write keeps the name
  }
}

TEST_F(MyBindingWrites, MoveToTheSameParentWritesNothing) {
  Cached();
  torvic::ADObject o(kDn);
  EXPECT_NO_THROW(binding.move(o, "ou=a,dc=EXAMPLE,dc=test"));
  EXPECT_EQ(kDn, o.dn());
  EXPECT_FALSE(StillCached());
}

}  // namespace
