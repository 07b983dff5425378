// Encrypted object caches: what an encrypted store writes to its file, what
// it reads back, and what a store with another key (a later process) sees.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness/tempdir.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/kcrypt.h"
#include "ulmo/ad_guid.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

// Every byte of the cache file and its write-ahead log.
std::string FileBytes(const std::string& path) {
  std::string all;
  for (const char* suffix : {"", "-wal"}) {
    try {
      all += harness::ReadFile(path + suffix);
    } catch (const std::exception&) {
    }
  }
  return all;
}

TorvicCache* CryptCache(const std::string& type) {
  DBCryptStore* store = new DBCryptStore;
  TorvicCache* cache = new TorvicCache(store, nullptr);
  store->setEncType(type);
  return cache;
}

TEST(CryptStore, NothingInTheClearAndAnotherKeyReadsNothing) {
  harness::TempDir tmp;
  const std::string path = tmp.sub("dc.cache");
  for (const char* type : {"arcfour-hmac-md5", "aes256-cts-hmac-sha1-96",
                           "aes128-cts-hmac-sha256-128"}) {
    SCOPED_TRACE(type);
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    ADObject user;
    Guid guid = Guid::generate();
    user.setGuid(guid);
    user.dn("CN=Secret Person,CN=Users,DC=example,DC=test");
    user["description"] = "a-very-private-value";
    {
      std::unique_ptr<TorvicCache> cache(CryptCache(type));
      cache->open(path, DB_CREATE);
      EXPECT_TRUE(cache->check());
      EXPECT_TRUE(cache->getStore()->encrypted());
      cache->store(user, {"user:secretperson"});
      cache->storeNegative("user:nobody-here");

      ADObject back = cache->fetch("user:secretperson");
      ASSERT_FALSE(back.isNull());
      EXPECT_EQ("a-very-private-value", back.getString("description", ""));
      EXPECT_EQ(guid, back.guid());
      EXPECT_FALSE(cache->fetch(guid).isNull());
      EXPECT_TRUE(cache->fetch("user:nobody-here").isNegative());
      EXPECT_TRUE(cache->fetch("user:other").isNull());

      // Changes in place and removal work through the digested keys.
      back["description"] = "changed-private-value";
      EXPECT_TRUE(cache->update(back));
      EXPECT_EQ("changed-private-value",
                cache->fetch("user:secretperson").getString("description", ""));
      std::ostringstream dump;
      cache->getStore()->dumpCache(dump, "dc", true);
      EXPECT_NE(std::string::npos, dump.str().find("changed-private-value")) << dump.str();

      std::string bytes = FileBytes(path);
      ASSERT_FALSE(bytes.empty());
      for (const std::string& clear :
           {std::string("private-value"), std::string("secretperson"), std::string("Secret Person"),
            std::string("nobody-here"), guid.toString(), std::string("example")}) {
        EXPECT_EQ(std::string::npos, bytes.find(clear)) << clear;
      }
      EXPECT_TRUE(cache->flush(guid));
      EXPECT_TRUE(cache->fetch("user:secretperson").isNull());
      cache->store(user, {"user:secretperson"});
    }
    // A new process makes a new key: the old entries read as absent, and new
    // ones under the same keys replace them.
    std::unique_ptr<TorvicCache> later(CryptCache(type));
    later->open(path, DB_CREATE);
    EXPECT_TRUE(later->check());
    EXPECT_TRUE(later->fetch("user:secretperson").isNull());
    EXPECT_TRUE(later->fetch(guid).isNull());
    later->store(user, {"user:secretperson"});
    EXPECT_EQ("a-very-private-value",
              later->fetch("user:secretperson").getString("description", ""));
    // A plain store over the same file reads no object either.
    std::unique_ptr<TorvicCache> plain(new TorvicCache(new DBStore, nullptr));
    plain->open(path, DB_CREATE);
    EXPECT_TRUE(plain->fetch("user:secretperson").isNull());
  }
}

TEST(CryptStore, UnknownTypesAndMissingKeyAreRefused) {
  for (const char* bad : {"", "no-such-type", "des-cbc-crc", "aes256-cts-hmac-sha1-96 x"}) {
    DBCryptStore store;
    EXPECT_THROW(store.setEncType(bad), KCryptException) << bad;
  }
  // A store whose type was never set writes nothing.
  harness::TempDir tmp;
  TorvicCache cache(new DBCryptStore, nullptr);
  cache.open(tmp.sub("x.cache"), DB_CREATE);
  ADObject o;
  o.setGuid(Guid::generate());
  EXPECT_THROW(cache.store(o), KCryptException);
}

TEST(CryptStore, DecryptRefusesForeignOrChangedText) {
  KCrypt a, b;
  a.setEncType("aes256-cts-hmac-sha1-96", "");
  b.setEncType("aes256-cts-hmac-sha1-96", "");
  std::string sealed = a.encrypt("payload");
  EXPECT_NE(sealed, a.encrypt("payload"));  // a fresh confounder each time
  std::string out = "untouched";
  EXPECT_TRUE(a.decrypt(sealed, &out));
  EXPECT_EQ("payload", out);
  out = "untouched";
  EXPECT_FALSE(b.decrypt(sealed, &out));
  std::string changed = sealed;
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(a.decrypt(changed, &out));
  EXPECT_FALSE(a.decrypt("", &out));
  EXPECT_FALSE(a.decrypt(sealed.substr(0, 5), &out));
  EXPECT_EQ("untouched", out);
  EXPECT_EQ(a.digest("user:alice"), a.digest("user:alice"));
  EXPECT_NE(a.digest("user:alice"), b.digest("user:alice"));
  EXPECT_NE(a.digest("user:alice"), a.digest("user:alicf"));
}

TEST(FipsHelper, EncryptionTypesOutsideFipsMode) {
  // The test process has no "fips.mode.enable" setting.
  ASSERT_FALSE(FIPSHelper::isStarted());
  struct {
    const char* type;
    bool allowed;
  } cases[] = {{"arcfour-hmac-md5", true},       {"aes256-cts-hmac-sha1-96", true},
               {"aes128-cts-hmac-sha256-128", true}, {"camellia256-cts-cmac", true},
               {"des-cbc-crc", false},             {"nonsense", false}};
  for (const auto& c : cases) EXPECT_EQ(c.allowed, FIPSHelper::encTypeAllowed(c.type)) << c.type;
}

}  // namespace
}  // namespace torvic
