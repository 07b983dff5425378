// Home directories made from a skeleton: ownership and modes of the copy,
// an existing home left alone, and links at or above the home refused
// without anything written through them.
#include "platform/libulmo/objects/home_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/tempdir.h"

namespace {

using torvic::HOME_CREATED;
using torvic::HOME_UNSAFE;
using torvic::InitHomeDir;

const uid_t kUid = 10001;
const gid_t kGid = 10000;

struct stat Lstat(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class HomeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    skel_ = tmp_.sub("skel");
    ASSERT_EQ(0, mkdir(skel_.c_str(), 0755));
    tmp_.write("skel/.profile", "profile\n", 0644);
    tmp_.write("skel/run.sh", "#!/bin/sh\n", 04755);
    ASSERT_EQ(0, mkdir((skel_ + "/.ssh").c_str(), 0700));
    tmp_.write("skel/.ssh/config", "Host *\n", 0600);
    ASSERT_EQ(0, symlink(".profile", (skel_ + "/.bash_profile").c_str()));
    ASSERT_EQ(0, mkfifo((skel_ + "/fifo").c_str(), 0644));
    homes_ = tmp_.sub("home");
    ASSERT_EQ(0, mkdir(homes_.c_str(), 0755));
  }
  int Make(const std::string& home, const std::string& skel) {
    return InitHomeDir("alice", home, skel, "alice@EXAMPLE.TEST", "alice@EXAMPLE.TEST", kUid,
                       kGid, false);
  }

  harness::TempDir tmp_;
  std::string skel_, homes_;
};

TEST_F(HomeDirTest, SkeletonCopiedWithModesAndGivenToTheUser) {
  const std::string home = homes_ + "/deeper/alice";
  ASSERT_EQ(HOME_CREATED, Make(home, skel_));
  struct stat st = Lstat(home);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(kUid, st.st_uid);
  EXPECT_EQ(kGid, st.st_gid);
  // A missing directory above the home is root's.
  st = Lstat(homes_ + "/deeper");
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0755u, st.st_mode & 07777);
  struct Entry {
    const char* name;
    mode_t type, mode;
  } entries[] = {
      {"/.profile", S_IFREG, 0644},
      {"/run.sh", S_IFREG, 0755},  // no set-id bit handed to the user
      {"/.ssh", S_IFDIR, 0700},
      {"/.ssh/config", S_IFREG, 0600},
  };
  for (const Entry& e : entries) {
    st = Lstat(home + e.name);
    EXPECT_EQ(e.type, st.st_mode & S_IFMT) << e.name;
    EXPECT_EQ(e.mode, st.st_mode & 07777) << e.name;
    EXPECT_EQ(kUid, st.st_uid) << e.name;
    EXPECT_EQ(kGid, st.st_gid) << e.name;
  }
  EXPECT_EQ("#!/bin/sh\n", harness::ReadFile(home + "/run.sh"));
  st = Lstat(home + "/.bash_profile");
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kUid, st.st_uid);
  EXPECT_FALSE(Exists(home + "/fifo"));
}

TEST_F(HomeDirTest, ExistingHomeIsLeftAlone) {
  const std::string home = homes_ + "/alice";
  ASSERT_EQ(0, mkdir(home.c_str(), 0751));
  EXPECT_EQ(HOME_CREATED, Make(home, skel_));
  struct stat st = Lstat(home);
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0751u, st.st_mode & 07777);
  EXPECT_FALSE(Exists(home + "/.profile"));
}

TEST_F(HomeDirTest, MissingSkeletonGivesAnEmptyHome) {
  const std::string home = homes_ + "/alice";
  EXPECT_EQ(HOME_CREATED, Make(home, tmp_.sub("noskel")));
  EXPECT_EQ(kUid, Lstat(home).st_uid);
  EXPECT_FALSE(Exists(home + "/.profile"));
}

TEST_F(HomeDirTest, LinksAtOrAboveTheHomeAreRefused) {
  const std::string victim = tmp_.sub("victim");
  ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
  ASSERT_EQ(0, symlink(victim.c_str(), (homes_ + "/alice").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), (homes_ + "/up").c_str()));
  tmp_.write("home/plain", "x");
  struct Case {
    std::string home;
  } cases[] = {
      {homes_ + "/alice"},         // the home itself
      {homes_ + "/up/alice"},      // a directory above it
      {homes_ + "/plain"},         // a file where the home should be
      {homes_ + "/plain/alice"},   // a file above it
      {homes_ + "/../home/bob"},   // not a plain path
      {"relative/alice"},
      {""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HOME_UNSAFE, Make(c.home, skel_)) << c.home;
  }
  EXPECT_FALSE(Exists(victim + "/.profile"));
  EXPECT_FALSE(Exists(victim + "/alice"));
  EXPECT_EQ(0u, Lstat(victim).st_uid);
  EXPECT_FALSE(Exists(homes_ + "/bob"));
}

}  // namespace
