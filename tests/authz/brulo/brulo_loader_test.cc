#include "authz/brulo/brulo_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "authz/brulo/brulo_reader.h"
#include "authz/brulo/pj_cache.h"
#include "harness/tempdir.h"
#include "store_objects.h"
#include "ulmo/torvic_exception.h"

namespace brulo {
namespace {

namespace AD = torvic::AD;

const char kHostDn[] = "CN=TESTHOST,CN=Computers,DC=example,DC=test";
const char kGroup[] = "CN=webhosts-grp,CN=Users,DC=example,DC=test";
const char kAlice[] = "CN=alice,CN=Users,DC=example,DC=test";
const char kGone[] = "CN=gone,CN=Users,DC=example,DC=test";

// A directory holding one store, with the members and the host's group.
class FakeDirectory {
 public:
  explicit FakeDirectory(storefx::StoreBuilder& b) : builder(b) {}

  std::vector<torvic::ADObject> operator()(const std::string& filter,
                                           const std::vector<std::string>&,
                                           const std::string& base, int scope) {
    ++searches[base + "/" + std::to_string(scope)];
    if (down) {
      throw LDAPException(81, "Can't contact LDAP server", __FILE__, __LINE__,
                                  "LDAPException");
    }
    if (base == builder.storeDn()) {
      if (!hasStore) NoSuch();
      if (scope == 0) return {builder.storeObject()};
      if (failSubtree) {
        throw LDAPException(81, "Can't contact LDAP server", __FILE__, __LINE__,
                                    "LDAPException");
      }
      return builder.objects();
    }
    if (base == kAlice) {
      torvic::ADObject o(kAlice);
      o[AD::OBJECT_CLASS].addVal("user");
      o[AD::OBJECT_SID] = std::string("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12);
      return {o};
    }
    if (base.empty() && filter.find("sAMAccountName=testhost$") != std::string::npos)
      return {torvic::ADObject(kHostDn)};
    if (base == kGroup && filter == std::string("(member=") + kHostDn + ")")
      return {torvic::ADObject(kGroup)};
    if (base == kGroup) return {};
    NoSuch();
  }

  [[noreturn]] static void NoSuch() {
    throw LDAPNoSuchObjectException(32, "No such object", __FILE__, __LINE__,
                                            "LDAPNoSuchObjectException");
  }

  int subtreeReads() { return searches[builder.storeDn() + "/2"]; }

  storefx::StoreBuilder& builder;
  std::map<std::string, int> searches;
  bool down = false, failSubtree = false, hasStore = true;
};

class BruloLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login = b.role("login", {b.pam("ssh", "sshd")}, 0x00B);
    hostRole = b.role("host", {}, 0x200);
    b.assign(login, "u", kAlice);
    b.assign(login, "u", kGone);
    b.assign(hostRole, "u", kAlice, 0, 0, b.scope("testhost"));
    b.assign(hostRole, "u", kAlice, 0, 0, b.scope("webhosts", kGroup));
    b.assign(hostRole, "u", kAlice, 0, 0, b.scope("otherhost"));
    cache = dir.path() + "/pj.cache";
    BruloLoader::SetSource(storefx::kZone, "testhost.example.test", cache);
    BruloLoader::SetDirectory([this](const std::string& f, const std::vector<std::string>& a,
                                     const std::string& base, int scope) {
      return fake(f, a, base, scope);
    });
  }
  void TearDown() override {
    BruloLoader::SetDirectory(nullptr);
    BruloLoader::SetSource("", "", "");
  }

  storefx::StoreBuilder b{2};
  FakeDirectory fake{b};
  harness::TempDir dir;
  std::string cache, login, hostRole;
};

TEST_F(BruloLoaderTest, RefreshReadsTheStoreAndWritesTheCache) {
  BruloLoader::Refresh(true, false, 0);
  std::shared_ptr<const RulesStore> s = BruloLoader::Current();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->present);
  EXPECT_EQ(2, s->version);
  EXPECT_TRUE(BruloReader::Enabled());
  // The member no longer in the directory is dropped; alice has her SID.
  ASSERT_EQ(4u, s->assignments.size());
  EXPECT_EQ("S-1-5-18", s->assignments[0].sid);
  int applying = 0;
  for (const auto& kv : s->scopes) {
    if (kv.second.name == "testhost") {
      EXPECT_TRUE(kv.second.applies);
    }
    if (kv.second.name == "webhosts") {
      EXPECT_TRUE(kv.second.applies);
      EXPECT_EQ("webhosts", kv.second.computerRole);
    }
    if (kv.second.name == "otherhost") {
      EXPECT_FALSE(kv.second.applies);
    }
    applying += kv.second.applies;
  }
  EXPECT_EQ(2, applying);
  RulesStore onDisk;
  ASSERT_TRUE(ReadPJCache(cache, onDisk));
  EXPECT_EQ(s->stamp, onDisk.stamp);
  EXPECT_EQ(4u, onDisk.assignments.size());
}

TEST_F(BruloLoaderTest, AnUnchangedStampReadsNothingMoreUnlessForced) {
  BruloLoader::Refresh(true, false, 0);
  EXPECT_EQ(1, fake.subtreeReads());
  BruloLoader::Refresh(true, false, 0);
  EXPECT_EQ(1, fake.subtreeReads());
  BruloLoader::Refresh(true, true, 0);
  EXPECT_EQ(2, fake.subtreeReads());
  // Any other text of the stamp is a change, whatever its number.
  b.storeObject()[AD::WBEM_PATH] = "smartrefresh:1";
  BruloLoader::Refresh(true, false, 0);
  EXPECT_EQ(3, fake.subtreeReads());
}

TEST_F(BruloLoaderTest, AZeroStampIsNeverTrusted) {
  b.storeObject()[AD::WBEM_PATH] = "smartrefresh:0";
  BruloLoader::Refresh(true, false, 0);
  BruloLoader::Refresh(true, false, 0);
  EXPECT_EQ(2, fake.subtreeReads());
}

TEST_F(BruloLoaderTest, AFailedRefreshKeepsTheStoreAndTheCache) {
  BruloLoader::Refresh(true, false, 0);
  struct stat before;
  ASSERT_EQ(0, stat(cache.c_str(), &before));
  b.storeObject()[AD::WBEM_PATH] = "smartrefresh:99";
  fake.failSubtree = true;
  BruloLoader::Refresh(true, true, 0);
  std::shared_ptr<const RulesStore> s = BruloLoader::Current();
  ASSERT_TRUE(s);
  EXPECT_EQ(4u, s->assignments.size());
  struct stat after;
  ASSERT_EQ(0, stat(cache.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  fake.down = true;
  BruloLoader::Refresh(true, true, 0);
  EXPECT_TRUE(BruloReader::Enabled());
}

TEST_F(BruloLoaderTest, TheCacheServesWhileTheDirectoryIsAway) {
  BruloLoader::Refresh(true, false, 0);
  fake.down = true;
  // A new process: nothing in memory, the cache file is read.
  BruloLoader::SetSource(storefx::kZone, "testhost", cache);
  std::shared_ptr<const RulesStore> s = BruloLoader::Current();
  ASSERT_TRUE(s);
  EXPECT_EQ(4u, s->assignments.size());
  BruloLoader::DeleteCache(true, true, false);
  EXPECT_FALSE(BruloLoader::Current());
  EXPECT_FALSE(BruloReader::Enabled());
  torvic::ADObjectList recs = BruloReader::GetRolesForUser("joe", "1000", "1000");
  ASSERT_EQ(1u, recs.size());
  EXPECT_TRUE(recs.begin()->getBool("offline", false));
  // Back again: the reload reads the store.
  fake.down = false;
  BruloLoader::DeleteCache(false, false, true);
  EXPECT_TRUE(BruloReader::Enabled());
}

TEST_F(BruloLoaderTest, AZoneWithoutAStore) {
  fake.hasStore = false;
  BruloLoader::Refresh(true, false, 0);
  std::shared_ptr<const RulesStore> s = BruloLoader::Current();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->present);
  EXPECT_FALSE(BruloReader::Enabled());
  EXPECT_EQ(0, fake.subtreeReads());
  torvic::ADObjectList recs = BruloReader::GetRolesForUser("joe", "1000", "1000");
  ASSERT_EQ(1u, recs.size());
  EXPECT_FALSE(recs.begin()->getBool("offline", true));
}

TEST_F(BruloLoaderTest, ADisabledClassicStoreIsNotEnabled) {
  storefx::StoreBuilder classic(1);
  classic.application()[AD::AZ_APPLICATION_DATA] = BruloParser::WriteV1ApplicationData(false);
  FakeDirectory other(classic);
  BruloLoader::SetDirectory([&](const std::string& f, const std::vector<std::string>& a,
                                const std::string& base, int scope) {
    return other(f, a, base, scope);
  });
  BruloLoader::Refresh(true, true, 0);
  ASSERT_TRUE(BruloLoader::Current());
  EXPECT_TRUE(BruloLoader::Current()->present);
  EXPECT_FALSE(BruloReader::Enabled());
}

}  // namespace
}  // namespace brulo
