// The ignore and override predicates over a private settings file and list
// files.
#include "tools/directory/common/localaccounts/nss_utils.h"

#include <gtest/gtest.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "harness/isolated.h"

namespace {

TEST(IsIdInList, Entries) {
  std::list<std::string> list = {"5", "10-20", "30 - 40", "abc", "60-50", "-3"};
  struct Case {
    int32_t id;
    bool in;
  } cases[] = {{5, true},  {4, false},  {10, true}, {20, true},  {21, false}, {30, true},
               {40, true}, {41, false}, {55, false}, {60, false}, {-3, true}};
  for (const Case& c : cases) EXPECT_EQ(isIdInList(c.id, list), c.in) << c.id;
  EXPECT_FALSE(isIdInList(5, {}));
}

TEST(OverrideUser, SuffixAndTrim) {
  char* t = TrimOverrideUser("alice@localhost");
  EXPECT_STREQ(t, "alice");
  delete[] t;
  t = TrimOverrideUser("a@b@c");
  EXPECT_STREQ(t, "a@b");
  delete[] t;
  t = TrimOverrideUser("plain");
  EXPECT_STREQ(t, "plain");
  delete[] t;
}

TEST(Bufcpy, RefusesToOverrun) {
  char buf[8];
  char* cur = buf;
  size_t left = sizeof buf;
  char* a = bufcpy(cur, "abc", left);
  EXPECT_EQ(a, buf);
  EXPECT_EQ(left, 4u);
  EXPECT_STREQ(a, "abc");
  EXPECT_THROW(bufcpy(cur, "long", left), std::out_of_range);
  EXPECT_EQ(left, 4u);
  bufcpy(cur, "xyz", left);
  EXPECT_EQ(left, 0u);
}

TEST(LegacyAccount, MarkerAndLookup) {
  char buf[1024];
  EXPECT_FALSE(isLegacyAccountRequest(LEGACY_REQUEST_MARKER, strlen(LEGACY_REQUEST_MARKER)));
  EXPECT_TRUE(isLegacyAccountRequest(LEGACY_REQUEST_MARKER, sizeof "!@# Ostrel NSS #@!"));
  struct passwd pw;
  ASSERT_NE(getLegacyAccount(0, &pw, buf, sizeof buf, torvic::getLogger("cli.test")), nullptr);
  EXPECT_STREQ(pw.pw_name, "root");
  EXPECT_EQ(getLegacyAccount("no-such-user-here", &pw, buf, sizeof buf,
                             torvic::getLogger("cli.test")),
            nullptr);
  for (char c : buf) ASSERT_EQ(c, 0);
}

TEST(IgnoreLists, FromSettingsAndFiles) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated()
                  .tmpfs("/etc/ostrel")
                  .file("/etc/ostrel/ostrel.conf",
                        "pam.allow.override: over\n"
                        "pam.ignore.users: file:/etc/ostrel/pam.ignore\n"
                        "pam.mapuser.mapped: someone\n"
                        "nss.program.ignore: kcm,sshd\n")
                  .file("/etc/ostrel/pam.ignore", "pamonly\nmapped\n")
                  .file("/etc/ostrel/user.ignore", "nssonly\nmapped\n")
                  .file("/etc/ostrel/group.ignore", "wheel\n")
                  .file("/etc/ostrel/uid.ignore", "0\n100-200\n")
                  .file("/etc/ostrel/gid.ignore", "7\n")
                  .run([] {
                    EXPECT_TRUE(ignoreUser("pamonly"));
                    EXPECT_TRUE(ignoreUser("over"));
                    EXPECT_TRUE(ignoreUser("nssonly"));
                    EXPECT_FALSE(ignoreUser("alice"));
                    // Mapped: not ignored by PAM, still by the NSS list.
                    EXPECT_FALSE(isPamIgnoreUser("mapped"));
                    EXPECT_TRUE(ignoreUser("mapped"));
                    EXPECT_TRUE(ignoreUser(150u));
                    EXPECT_FALSE(ignoreUser(201u));
                    EXPECT_TRUE(ignoreGroup("wheel"));
                    EXPECT_FALSE(ignoreGroup("unixusers"));
                    EXPECT_TRUE(ignoreGroup(7u));
                    EXPECT_FALSE(ignoreGroup(8u));
                    EXPECT_TRUE(IsOverrideUser("over@localhost"));
                    EXPECT_FALSE(IsOverrideUser("alice@localhost"));
                    EXPECT_FALSE(IsOverrideUser("@localhost"));
                    EXPECT_FALSE(needGroupMembers("ls"));
                    EXPECT_TRUE(needGroupMembers("bash"));
                    EXPECT_TRUE(ignoreProgram("sshd"));
                    EXPECT_FALSE(ignoreProgram("bash"));
                    EXPECT_FALSE(isMappedUser(0));
                  }));
}

}  // namespace
