// Keytabs of users with endless ticket renewal: the list, the file names,
// and the clean-up of those no longer needed, with real keytab files in an
// isolated data directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvictest::RunTool;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Path(const std::string& name) { return std::string(USER_KEYTAB_DIR) + "/" + name; }

// A real keytab of `user` at `path`.
void Keytab(const std::string& user, const std::string& path) {
  std::string script = "addent -password -p " + user +
                       "@EXAMPLE.TEST -k 1 -e aes256-cts-hmac-sha1-96\nPw-of-" + user +
                       "\nwkt " + path + "\nquit\n";
  ASSERT_EQ(0, RunTool({"ktutil"}, script));
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
}

// The list as the settings file gives it (lists are read once per load).
void List(const std::string& users) {
  std::ofstream(torvic::OSTREL_CONF_PATH)
      << torvic::PN::KRB5_INFINITE_RENEWAL_USERS << ": " << users << "\n";
  ASSERT_TRUE(torvic::Props().reload());
}

TEST(UserKeytab, ListAndFileNames) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    EXPECT_FALSE(IsInInfiniteRenewalList("alice"));
    torvic::Props().setProperty(torvic::PN::KRB5_INFINITE_RENEWAL_USERS, "alice,Bob");
    EXPECT_TRUE(IsInInfiniteRenewalList("alice"));
    EXPECT_TRUE(IsInInfiniteRenewalList("ALICE"));
    EXPECT_TRUE(IsInInfiniteRenewalList("bob"));
    EXPECT_FALSE(IsInInfiniteRenewalList("carol"));
    EXPECT_FALSE(IsInInfiniteRenewalList(""));

    EXPECT_EQ(InfiniteRenewalUserKeytabPath("alice"), Path("alice.keytab"));
    EXPECT_EQ(InfiniteRenewalUserKeytabPath("a.b-c_d@x$"), Path("a.b-c_d@x$.keytab"));
    for (const char* bad : {"", ".", "..", ".hidden", "../etc/shadow", "a/b", "a b", "a\\b"})
      EXPECT_EQ(InfiniteRenewalUserKeytabPath(bad), "") << bad;
  }));
}

TEST(UserKeytab, CleanUpRemovesOnlyUnusedKeytabFiles) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    // No directory: nothing to do.
    EXPECT_EQ(0, CleanUnusedInfiniteRenewalUserKeytab());

    ASSERT_EQ(0, mkdir(USER_KEYTAB_DIR, 0700));
    Keytab("alice", Path("alice.keytab"));  // in the list: stays
    Keytab("bob", Path("bob.keytab"));      // not in the list: goes
    Keytab("Erin", Path("Erin.keytab"));    // the list in another case: stays
    Keytab("frank", Path("frank.keytab"));
    ASSERT_EQ(0, chown(Path("frank.keytab").c_str(), 10001, 10000));  // not root's
    Keytab("gina", "/var/ostrel/gina.target");
    ASSERT_EQ(0, symlink("/var/ostrel/gina.target", Path("gina.keytab").c_str()));
    ASSERT_EQ(0, mkdir(Path("hugo.keytab").c_str(), 0700));
    Keytab("ivy", Path("ivy.keytab"));
    ASSERT_EQ(0, link(Path("ivy.keytab").c_str(), "/var/ostrel/userkeytabs/ivy.copy"));
    Keytab("x", Path(".x.keytab"));  // no user name of a keytab: not in the list
    Keytab("notes", Path("notes.txt"));

    List("alice erin");
    EXPECT_EQ(2, CleanUnusedInfiniteRenewalUserKeytab());
    EXPECT_FALSE(Exists(Path("bob.keytab")));
    EXPECT_FALSE(Exists(Path(".x.keytab")));
    for (const char* kept : {"alice.keytab", "Erin.keytab", "frank.keytab", "gina.keytab",
                             "hugo.keytab", "ivy.keytab", "ivy.copy", "notes.txt"})
      EXPECT_TRUE(Exists(Path(kept))) << kept;
    EXPECT_TRUE(Exists("/var/ostrel/gina.target"));

    // Neither in the list any more: their keytabs go.
    List("carol");
    EXPECT_EQ(2, CleanUnusedInfiniteRenewalUserKeytab());
    EXPECT_FALSE(Exists(Path("alice.keytab")));
    EXPECT_FALSE(Exists(Path("Erin.keytab")));
    EXPECT_TRUE(Exists(Path("frank.keytab")));

    // A directory entry that is not a directory is an error.
    ASSERT_EQ(0, RunTool({"rm", "-rf", USER_KEYTAB_DIR}, ""));
    ASSERT_EQ(0, symlink("/var/ostrel", USER_KEYTAB_DIR));
    EXPECT_THROW(CleanUnusedInfiniteRenewalUserKeytab(), BaseException);
    EXPECT_TRUE(Exists("/var/ostrel/gina.target"));
  }));
}

}  // namespace
