// The host's accounts read straight from a fixture passwd file bound over
// "/etc/passwd" in a private mount namespace.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libulmo/objects/legacy_passwd.h"

namespace {

const char kPasswd[] =
    "# comment:x:1:1::/:/bin/sh\n"
    "\n"
    "root:x:0:0:root:/root:/bin/bash\n"
    "+nisuser:x:500:500::/home/nisuser:/bin/sh\n"
    "short:x:600:600\n"
    "badnum:x:60a:600::/home/badnum:/bin/sh\n"
    "toolarge:x:4294967295:1::/home/toolarge:/bin/sh\n"
    ":x:700:700::/home/noname:/bin/sh\n"
    "localjoe:x:2001:2000:Joe Local:/home/localjoe:/bin/sh\n"
    "twin:x:2002:2000::/home/twin1:/bin/sh\n"
    "twin:x:2003:2000::/home/twin2:/bin/sh\n"
    "alias:x:2002:2000::/home/alias:/bin/sh\n"
    "nonewline:x:2004:2000::/home/nonewline:/bin/false";

class LegacyPasswd : public ::testing::Test {
 protected:
  void SetUp() override {
    ISOLATED_OR_SKIP();
    iso_.bind("/etc/passwd", dir_.write("passwd", kPasswd));
  }
  harness::TempDir dir_;
  harness::Isolated iso_;
};

TEST_F(LegacyPasswd, FindsAccountsByNameAndSkipsMalformedLines) {
  EXPECT_TRUE(iso_.run([] {
    struct Case {
      const char* name;
      int rc;
      unsigned uid, gid;
      const char* home;
    } cases[] = {
        {"localjoe", 0, 2001, 2000, "/home/localjoe"},
        {"root", 0, 0, 0, "/root"},
        {"twin", 0, 2002, 2000, "/home/twin1"},  // the first line wins
        {"nonewline", 0, 2004, 2000, "/home/nonewline"},
        {"nisuser", ENOENT, 0, 0, ""},
        {"+nisuser", ENOENT, 0, 0, ""},
        {"short", ENOENT, 0, 0, ""},
        {"badnum", ENOENT, 0, 0, ""},
        {"toolarge", ENOENT, 0, 0, ""},
        {"", ENOENT, 0, 0, ""},
        {"LOCALJOE", ENOENT, 0, 0, ""},  // names compare exactly
        {"# comment", ENOENT, 0, 0, ""},
    };
    for (const Case& c : cases) {
      struct passwd pw;
      char buf[1024];
      ASSERT_EQ(c.rc, torvic::FindLegacyPasswdByName(c.name, &pw, buf, sizeof buf)) << c.name;
      if (c.rc != 0) continue;
      EXPECT_STREQ(c.name, pw.pw_name);
      EXPECT_EQ(c.uid, pw.pw_uid) << c.name;
      EXPECT_EQ(c.gid, pw.pw_gid) << c.name;
      EXPECT_STREQ(c.home, pw.pw_dir) << c.name;
    }
    struct passwd pw;
    char buf[1024];
    ASSERT_EQ(0, torvic::FindLegacyPasswdByName("localjoe", &pw, buf, sizeof buf));
    EXPECT_STREQ("Joe Local", pw.pw_gecos);
    EXPECT_STREQ("/bin/sh", pw.pw_shell);
    EXPECT_STREQ("x", pw.pw_passwd);
  }));
}

TEST_F(LegacyPasswd, FindsTheFirstAccountOfAUid) {
  EXPECT_TRUE(iso_.run([] {
    struct Case {
      uid_t uid;
      int rc;
      const char* name;
    } cases[] = {
        {2002, 0, "twin"}, {0, 0, "root"}, {2004, 0, "nonewline"},
        {600, ENOENT, ""}, {700, ENOENT, ""}, {500, ENOENT, ""}, {9999, ENOENT, ""},
    };
    for (const Case& c : cases) {
      char buf[1024] = "unchanged";
      ASSERT_EQ(c.rc, torvic::FindLegacyUserNameByUID(c.uid, buf, sizeof buf)) << c.uid;
      if (c.rc == 0) {
        EXPECT_STREQ(c.name, buf) << c.uid;
      }
    }
  }));
}

TEST_F(LegacyPasswd, AnEntryLargerThanTheBufferIsRefused) {
  EXPECT_TRUE(iso_.run([] {
    struct passwd pw;
    // "localjoe", "x", "Joe Local", "/home/localjoe", "/bin/sh" with their
    // zeros take 44 bytes.
    char buf[44];
    EXPECT_EQ(ERANGE, torvic::FindLegacyPasswdByName("localjoe", &pw, buf, 43));
    EXPECT_EQ(0, torvic::FindLegacyPasswdByName("localjoe", &pw, buf, 44));
    EXPECT_STREQ("/bin/sh", pw.pw_shell);
    char name[5];
    EXPECT_EQ(ERANGE, torvic::FindLegacyUserNameByUID(2003, name, 4));
    EXPECT_EQ(0, torvic::FindLegacyUserNameByUID(2003, name, 5));
    EXPECT_STREQ("twin", name);
  }));
}

TEST(LegacyPasswdFile, AMissingFileFindsNothing) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc");
  EXPECT_TRUE(iso.run([] {
    ASSERT_NE(0, access("/etc/passwd", F_OK));
    struct passwd pw;
    char buf[1024];
    EXPECT_EQ(ENOENT, torvic::FindLegacyPasswdByName("root", &pw, buf, sizeof buf));
    EXPECT_EQ(ENOENT, torvic::FindLegacyUserNameByUID(0, buf, sizeof buf));
  }));
}

}  // namespace
