// Credential caches whose owner is checked: the check and the use (or the
// removal) concern one file, whatever is planted under its name meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr uid_t kUid = 10001;
constexpr gid_t kGid = 10000;

std::string Read(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<unreadable>";
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

// A cache file of `uid`/`gid` with `mode` and `text`.
void MakeCache(const std::string& path, const std::string& text, uid_t uid = kUid,
               gid_t gid = kGid, mode_t mode = 0600) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(fchown(fd, uid, gid), 0);
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

class CheckedCCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    path_ = tmp_.sub("krb5cc_10001");
  }
  harness::TempDir tmp_;
  std::string path_;
};

TEST_F(CheckedCCacheTest, TheCheckedFileIsUsedWhateverIsPlantedUnderItsNameLater) {
  MakeCache(path_, "checked");
  CheckedCCache checked = Krb5CredentialsCache::OpenOwned("FILE:" + path_, kUid, kGid);
  ASSERT_EQ(checked.name().compare(0, 19, "FILE:/proc/self/fd/"), 0) << checked.name();
  // The user moves the checked file away and plants another one.
  ASSERT_EQ(rename(path_.c_str(), tmp_.sub("moved").c_str()), 0);
  MakeCache(path_, "planted", 0, 0);
  EXPECT_EQ(Read(checked.name().substr(5)), "checked");
  // The descriptor goes with the object.
  std::string fdPath = checked.name().substr(5);
  CheckedCCache moved = std::move(checked);
  EXPECT_EQ(Read(moved.name().substr(5)), "checked");
  { CheckedCCache gone = std::move(moved); }
  struct stat st;
  EXPECT_NE(lstat(fdPath.c_str(), &st), 0) << "descriptor left open";
}

TEST_F(CheckedCCacheTest, CachesNotOwnedByTheUserAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"link to an owned file",
       [](const std::string& p) {
         MakeCache(p + ".real", "x");
         ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       }},
      {"other owner", [](const std::string& p) { MakeCache(p, "x", kUid + 1); }},
      {"other group", [](const std::string& p) { MakeCache(p, "x", kUid, kGid + 1); }},
      {"readable by others",
       [](const std::string& p) { MakeCache(p, "x", kUid, kGid, 0644); }},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
      {"missing", [](const std::string&) {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string p = tmp_.sub("cc" + std::to_string(n++));
    c.make(p);
    EXPECT_THROW(Krb5CredentialsCache::OpenOwned("FILE:" + p, kUid, kGid), KerberosException)
        << c.what;
    EXPECT_THROW(Krb5CredentialsCache::CheckOwnership(p, kUid, kGid), KerberosException) << c.what;
  }
}

TEST_F(CheckedCCacheTest, RemovalChecksAndRemovesTheOneNameInItsDirectory) {
  Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
  // Another user's cache is refused and stays.
  MakeCache(path_, "theirs", kUid + 1, kGid);
  EXPECT_THROW(mgr->clearOwnedCCache("alice", "FILE:" + path_, kUid, kGid), KerberosException);
  EXPECT_EQ(Read(path_), "theirs");
  ASSERT_EQ(unlink(path_.c_str()), 0);
  // A link under the name is not followed: its target stays.
  std::string target = tmp_.sub("target");
  MakeCache(target, "target");
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_THROW(mgr->clearOwnedCCache("alice", "FILE:" + path_, kUid, kGid), KerberosException);
  EXPECT_EQ(Read(target), "target");
  ASSERT_EQ(unlink(path_.c_str()), 0);
  // The user's own goes; a cache already gone is no error.
  MakeCache(path_, "own");
  EXPECT_NO_THROW(mgr->clearOwnedCCache("alice", "FILE:" + path_, kUid, kGid));
  struct stat st;
  EXPECT_NE(lstat(path_.c_str(), &st), 0);
  EXPECT_NO_THROW(mgr->clearOwnedCCache("alice", "FILE:" + path_, kUid, kGid));
  // Names that name no file are refused.
  EXPECT_THROW(mgr->clearOwnedCCache("alice", "FILE:" + tmp_.path() + "/", kUid, kGid),
               KerberosException);
}

}  // namespace
