// The editor's object cache: tags, both stores, what a hit returns, what a
// removal drops, and which files the file store accepts.
#include "cache/object_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness/tempdir.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;

int serial = 0;

// A person (with SID and account name) or, without account name, a group.
ADObject Make(const std::string& dn, const std::string& account = "") {
  ADObject o(dn);
  ++serial;
  unsigned char g[16] = {};
  g[0] = static_cast<unsigned char>(serial);
  g[1] = static_cast<unsigned char>(serial >> 8);
  o.setGuid(torvic::Guid(g));
  o.setSid(torvic::SID::fromMSString("S-1-5-21-1-2-3-" + std::to_string(1000 + serial)));
  o["cn"] = std::string("x");
  if (!account.empty()) {
    o["sAMAccountName"] = account;
    o["objectCategory"] = std::string("CN=Person,CN=Schema,CN=Configuration,DC=example,DC=test");
  }
  return o;
}

TEST(ComputeAttrHash, Tags) {
  const char* empty[] = {nullptr};
  const char* a[] = {"cn", "sn", nullptr};
  const char* b[] = {"cns", "n", nullptr};
  EXPECT_EQ(ComputeAttrHash(nullptr), ":0");
  EXPECT_EQ(ComputeAttrHash(empty), ":1");
  EXPECT_EQ(ComputeAttrHash(a), ComputeAttrHash(b));
  // RFC 1950's example value for "Wikipedia".
  EXPECT_EQ(adler32(reinterpret_cast<const unsigned char*>("Wikipedia"), 9), 0x11E60398u);
}

class CacheStores : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      cache.memory();
    else
      cache.open(dir.sub("c.db"), false);
    cache.enable(true);
  }
  harness::TempDir dir;
  Cache cache;
};

TEST_P(CacheStores, KeysTagsAndFirstCopyWins) {
  const char* attrs[] = {"cn", nullptr};
  ADObject bob = Make("CN=Bob,DC=example,DC=test", "bob");
  cache.cacheObject(bob, nullptr, "");
  EXPECT_FALSE(cache.lookupDN("cn=bob,dc=EXAMPLE,dc=test", nullptr, "").isNull());
  EXPECT_TRUE(cache.lookupDN("CN=Bob,DC=example,DC=test", attrs, "").isNull());
  EXPECT_FALSE(cache.lookupSid(bob.sid(), nullptr).isNull());
  EXPECT_FALSE(cache.lookupUser("BOB@example.test", nullptr).isNull());
  EXPECT_TRUE(cache.lookupUser("bob", nullptr).isNull());
  ADObject again = Make("CN=Bob,DC=example,DC=test", "bob");
  again["cn"] = std::string("changed");
  cache.cacheObject(again, nullptr, "");
  EXPECT_EQ(cache.lookupDN("CN=Bob,DC=example,DC=test", nullptr, "").getString("cn", ""), "x");
  // A group gets no name key.
  ADObject g = Make("CN=Staff,DC=example,DC=test");
  cache.cacheObject(g, nullptr, "");
  EXPECT_TRUE(cache.lookupUser("?@example.test", nullptr).isNull());
}

TEST_P(CacheStores, HitIsACopy) {
  ADObject bob = Make("CN=Bob,DC=example,DC=test", "bob");
  cache.cacheObject(bob, nullptr, "");
  bob["cn"] = std::string("edited after store");
  ADObject hit = cache.lookupDN("CN=Bob,DC=example,DC=test", nullptr, "");
  EXPECT_EQ(hit.getString("cn", ""), "x");
  hit["cn"] = std::string("unsaved edit");
  EXPECT_EQ(cache.lookupDN("CN=Bob,DC=example,DC=test", nullptr, "").getString("cn", ""), "x");
  EXPECT_EQ(cache.lookupSid(bob.sid(), nullptr).getString("cn", ""), "x");
}

TEST_P(CacheStores, RemoveDropsExactlyThatDn) {
  const char* attrs[] = {"cn", nullptr};
  ADObject bob = Make("CN=bob,DC=example,DC=test", "bob");
  ADObject longer = Make("CN=bob,DC=example,DC=test,DC=more", "bob.smith");
  ADObject underscore = Make("CN=bXb,DC=example,DC=test", "bob1");
  cache.cacheObject(bob, nullptr, "");
  cache.cacheObject(bob, attrs, "");
  cache.cacheObject(longer, nullptr, "");
  cache.cacheObject(underscore, nullptr, "");
  cache.remove("CN=bob,DC=example,DC=test");
  EXPECT_TRUE(cache.lookupDN("CN=bob,DC=example,DC=test", nullptr, "").isNull());
  EXPECT_TRUE(cache.lookupDN("CN=bob,DC=example,DC=test", attrs, "").isNull());
  EXPECT_TRUE(cache.lookupSid(bob.sid(), nullptr).isNull());
  EXPECT_TRUE(cache.lookupUser("bob@example.test", nullptr).isNull());
  EXPECT_FALSE(cache.lookupDN("CN=bob,DC=example,DC=test,DC=more", nullptr, "").isNull());
  EXPECT_FALSE(cache.lookupUser("bob.smith@example.test.more", nullptr).isNull());
  cache.remove("CN=b_b,DC=example,DC=test");
  EXPECT_FALSE(cache.lookupDN("CN=bXb,DC=example,DC=test", nullptr, "").isNull());
  EXPECT_FALSE(cache.lookupUser("bob1@example.test", nullptr).isNull());
  // After the removal a fresh copy gets in.
  bob["cn"] = std::string("fresh");
  cache.cacheObject(bob, nullptr, "");
  EXPECT_EQ(cache.lookupDN("CN=bob,DC=example,DC=test", nullptr, "").getString("cn", ""), "fresh");
}

TEST_P(CacheStores, RootEntriesOfDomainsAndDisabledState) {
  ADObject rootA("");
  rootA["defaultNamingContext"] = std::string("DC=a,DC=test");
  ADObject rootB("");
  rootB["defaultNamingContext"] = std::string("DC=b,DC=test");
  cache.cacheObject(rootA, nullptr, "dc=a,dc=test");
  cache.cacheObject(rootB, nullptr, "dc=b,dc=test");
  EXPECT_EQ(cache.lookupDN("", nullptr, "dc=b,dc=test").getString("defaultNamingContext", ""), "DC=b,DC=test");
  cache.enable(false);
  EXPECT_TRUE(cache.lookupDN("", nullptr, "dc=a,dc=test").isNull());
  cache.remove("");
  cache.enable(true);
  EXPECT_TRUE(cache.lookupDN("", nullptr, "dc=a,dc=test").isNull());
  cache.cacheObject(Make("CN=c,DC=x"), nullptr, "");
  cache.clear();
  EXPECT_TRUE(cache.lookupDN("CN=c,DC=x", nullptr, "").isNull());
  EXPECT_TRUE(cache.search("(cn=*)", "", nullptr).empty());
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, CacheStores, ::testing::Values(true, false));

struct FileCase {
  const char* name;
  bool keep;
  bool accepted;
};

// Which existing files the file store takes.
TEST(CacheFile, AcceptsOnlyItsOwnNewOrKeptDatabase) {
  harness::TempDir dir;
  std::string plain = dir.sub("plain");
  {
    int fd = open(plain.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, "host\n", 5), 5);
    close(fd);
  }
  std::string db = dir.sub("kept.db");
  {
    Cache c;
    c.open(db, false);
    c.enable(true);
    c.cacheObject(Make("CN=kept,DC=x"), nullptr, "");
  }
  std::string wide = dir.sub("wide.db");
  {
    Cache c;
    c.open(wide, false);
  }
  chmod(wide.c_str(), 0666);
  std::string link = dir.sub("link.db");
  ASSERT_EQ(symlink(db.c_str(), link.c_str()), 0);
  const FileCase cases[] = {
      {"plain", false, false}, {"plain", true, false}, {"kept.db", false, false}, {"link.db", true, false},
      {"wide.db", true, false}, {"kept.db", true, true}, {"new.db", false, true}, {"new2.db", true, true},
  };
  for (const FileCase& c : cases) {
    std::string path = dir.sub(c.name);
    Cache cache;
    bool ok = true;
    try {
      cache.open(path, c.keep);
    } catch (const std::exception&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.accepted) << c.name << " keep=" << c.keep;
  }
  // The refused plain file is unchanged.
  char buf[16] = {};
  int fd = open(plain.c_str(), O_RDONLY);
  EXPECT_EQ(read(fd, buf, sizeof buf), 5);
  close(fd);
  EXPECT_STREQ(buf, "host\n");
  // The kept file kept its rows; a new one is the caller's alone.
  Cache kept;
  kept.open(db, true);
  kept.enable(true);
  EXPECT_FALSE(kept.lookupDN("CN=kept,DC=x", nullptr, "").isNull());
  struct stat st;
  ASSERT_EQ(stat(dir.sub("new.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CacheFile, KeptFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir dir;
  std::string db = dir.sub("other.db");
  {
    Cache c;
    c.open(db, false);
  }
  ASSERT_EQ(chown(db.c_str(), 12345, 12345), 0);
  Cache cache;
  EXPECT_THROW(cache.open(db, true), torvic::BadDataException);
}

}  // namespace
