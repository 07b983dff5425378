// What the directory-client daemon sets up at start through this library:
// the always-permitted list, the clean-up of unneeded renewal keytabs, the
// expiry marks of the object caches and the joined zone's schema.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "lib/client_common/secure_open.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "platform/libulmo/objects/local_accounts.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/torvic_exception.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(AlwaysPermittedList, MadeWhenMissingKeptWhenTrustedRefusedOtherwise) {
  ISOLATED_OR_SKIP();
  const std::string list = torvic::DEFAULT_APU_FILE;
  {
    harness::Isolated iso;
    iso.systemDirs().file("/etc/ostrel/ostrel.conf", "log: WARN\n");
    EXPECT_TRUE(iso.run([&] {
      ASSERT_FALSE(Exists("/etc/ostrel/share"));
      EXPECT_TRUE(torvic::LocalAccountHandler::InitAlwaysPermitLoginUsersFile());
      struct stat st;
      ASSERT_EQ(0, lstat(list.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0644u, st.st_mode & 07777);
      EXPECT_EQ(0, st.st_size);
      SecurityStatus status = SEC_OTHER;
      int fd = SecureOpenForReading(list.c_str(), &status);
      EXPECT_EQ(SEC_OK, status);
      if (fd >= 0) close(fd);
      EXPECT_FALSE(Exists(list + ".tmp"));
      // A second start keeps what is there.
      std::ofstream(list) << "root:x:0:0:::\n";
      EXPECT_TRUE(torvic::LocalAccountHandler::InitAlwaysPermitLoginUsersFile());
      EXPECT_EQ("root:x:0:0:::\n", harness::ReadFile(list));
    }));
  }
  // Untrusted lists are refused and left as they are.
  struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool link;
  } cases[] = {{"writable by others", 0666, 0, false},
               {"owned by a user", 0644, 1000, false},
               {"a symbolic link", 0644, 0, true}};
  for (const auto& c : cases) {
    harness::Isolated iso;
    iso.systemDirs().file("/etc/ostrel/ostrel.conf", "pj.apu.file.path: /etc/ostrel/apu.lst\n");
    iso.file(c.link ? "/etc/ostrel/real.lst" : "/etc/ostrel/apu.lst", "alice:x:1:1:::\n", c.mode,
             c.owner);
    EXPECT_TRUE(iso.run([&] {
      if (c.link) {
        ASSERT_EQ(0, symlink("/etc/ostrel/real.lst", "/etc/ostrel/apu.lst"));
      }
      chmod(c.link ? "/etc/ostrel/real.lst" : "/etc/ostrel/apu.lst", c.mode);
      EXPECT_FALSE(torvic::LocalAccountHandler::InitAlwaysPermitLoginUsersFile()) << c.what;
      EXPECT_EQ("alice:x:1:1:::\n", harness::ReadFile("/etc/ostrel/apu.lst")) << c.what;
    })) << c.what;
  }
}

TEST(RenewalKeytabs, OnlyThoseOfListedUsersStay) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file("/etc/ostrel/ostrel.conf", "krb5.infinite.renewal.users: alice\n");
  const std::string dir = USER_KEYTAB_DIR;
  EXPECT_TRUE(iso.run([&] {
    // Nothing to do without the directory.
    EXPECT_NO_THROW(CleanUnusedInfiniteRenewalUserKeytab());
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const char* f : {"alice.keytab", "bob.keytab", "notes.txt"})
      std::ofstream(dir + "/" + f) << "x";
    ASSERT_EQ(0, symlink("/etc/passwd", (dir + "/carol.keytab").c_str()));
    ASSERT_EQ(0, mkdir((dir + "/dave.keytab").c_str(), 0700));
    EXPECT_TRUE(IsInInfiniteRenewalList("alice"));
    EXPECT_FALSE(IsInInfiniteRenewalList("bob"));
    EXPECT_NO_THROW(CleanUnusedInfiniteRenewalUserKeytab());
    EXPECT_TRUE(Exists(dir + "/alice.keytab"));
    EXPECT_FALSE(Exists(dir + "/bob.keytab"));
    EXPECT_TRUE(Exists(dir + "/carol.keytab"));  // a link is never followed nor taken
    EXPECT_TRUE(Exists("/etc/passwd"));
    EXPECT_TRUE(Exists(dir + "/dave.keytab"));  // not a keytab file
    EXPECT_TRUE(Exists(dir + "/notes.txt"));
    EXPECT_EQ(dir + "/alice.keytab", InfiniteRenewalUserKeytabPath("alice"));
    for (const char* bad : {"", ".", "..", "a/b", "../x"})
      EXPECT_EQ("", InfiniteRenewalUserKeytabPath(bad)) << bad;
    // An unreadable directory is reported.
    ASSERT_EQ(0, rmdir((dir + "/dave.keytab").c_str()));
    ASSERT_EQ(0, chmod(dir.c_str(), 0));
    ASSERT_EQ(0, setresuid(1000, 1000, 0));  // root reads any directory
    EXPECT_THROW(CleanUnusedInfiniteRenewalUserKeytab(), TORVICException);
    ASSERT_EQ(0, setresuid(0, 0, 0));
  }));
}

TEST(ExpiryMarks, ObjectsStoredUpToTheMarkAreExpired) {
  using torvic::LocalAccountObjectHelper;
  using torvic::ObjectHelper;
  EXPECT_FALSE(ObjectHelper::isExpired(1000));  // no mark yet
  ObjectHelper::setAllObjectsExpired(2000);
  ObjectHelper::setAllObjectsExpired(1500);  // an older mark changes nothing
  EXPECT_EQ(2000, ObjectHelper::allObjectsExpiredTime());
  EXPECT_TRUE(ObjectHelper::isExpired(1999));
  EXPECT_TRUE(ObjectHelper::isExpired(2000));
  EXPECT_FALSE(ObjectHelper::isExpired(2001));
  EXPECT_FALSE(LocalAccountObjectHelper::isExpired(1000));  // marked apart
  LocalAccountObjectHelper::SetAllLocalAcctExpired(3000);
  EXPECT_TRUE(LocalAccountObjectHelper::isExpired(3000));
  EXPECT_FALSE(LocalAccountObjectHelper::isExpired(3001));
}

TEST(ZoneHierarchy, SchemaFromTheSettingsAndTheZoneLoad) {
  ISOLATED_OR_SKIP();
  struct {
    const char* schema;
    const char* zone;
    bool unix;
    bool loads;
  } cases[] = {{"NULL", "", false, true},
               {"NULL_AUTO", "", true, true},
               {"QHN_V2_0", "", true, false},
               {"QHN_V2_0", "not-a-guid", true, false},
               {"QHN_V2_0", "00112233445566778899aabbccddeeff", true, false}};  // no agent
  for (const auto& c : cases) {
    harness::Isolated iso;
    iso.systemDirs().file("/etc/ostrel/ostrel.conf", "log: WARN\n");
    iso.file("/var/ostrel/kset.schema", c.schema);
    if (*c.zone) iso.file("/var/ostrel/kset.zone", c.zone);
    EXPECT_TRUE(iso.run([&] {
      torvic::ZoneHierarchy* z = torvic::ZoneHierarchy::GetZoneHierarchy();
      EXPECT_EQ(z, torvic::ZoneHierarchy::GetZoneHierarchy());
      auto schema = z->getSchema(1, nullptr);
      EXPECT_EQ(c.schema, schema->getName());
      EXPECT_EQ(c.unix, schema->supportsUnixObjects());
      EXPECT_FALSE(z->isLoaded());
      if (c.loads) {
        EXPECT_NO_THROW(z->loadZoneHierarchy());
        EXPECT_TRUE(z->isLoaded());
        EXPECT_TRUE(z->zones().empty());
      } else {
        EXPECT_THROW(z->loadZoneHierarchy(), TORVICException);
        EXPECT_FALSE(z->isLoaded());
      }
      torvic::ZoneHierarchy::DeleteZoneHierarchy();
      EXPECT_FALSE(torvic::ZoneHierarchy::GetZoneHierarchy()->isLoaded());
    })) << c.schema << " " << c.zone;
  }
}

}  // namespace
