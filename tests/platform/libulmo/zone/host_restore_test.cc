// Putting back the files a join rewrote from their ".pre_qhn" copies:
// moved or copied back, absent copies, links and other files refused.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/zone/host_restore.h"

namespace torvic {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(HostRestore, BackupFiles) {
  struct Case {
    const char* what;
    bool keep;
    const char* backupKind;  // "file", "link", "dir", "none"
    bool hasOriginal;
    int result;
    int err;
    std::string original;  // the original's text afterwards ("-" absent)
    bool backupStays;
  } cases[] = {
      {"moved back over the product's file", false, "file", true, 0, 0, "admin\n", false},
      {"moved back where none is", false, "file", false, 0, 0, "admin\n", false},
      {"copied back, the copy stays", true, "file", true, 0, 0, "admin\n", true},
      {"no saved copy", false, "none", true, 1, 0, "product\n", false},
      {"a link is never followed", false, "link", true, -1, EINVAL, "product\n", true},
      {"a link is never followed (copy)", true, "link", true, -1, EINVAL, "product\n", true},
      {"a directory is no saved copy", false, "dir", true, -1, EINVAL, "product\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir d;
    const std::string original = d.sub("krb5.conf");
    const std::string backup = original + ".pre_qhn";
    if (c.hasOriginal) d.write("krb5.conf", "product\n", 0644);
    const std::string kind = c.backupKind;
    if (kind == "file") {
      d.write("krb5.conf.pre_qhn", "admin\n", 0640);
    } else if (kind == "link") {
      d.write("secret", "secret\n", 0600);
      ASSERT_EQ(symlink(d.sub("secret").c_str(), backup.c_str()), 0);
    } else if (kind == "dir") {
      ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
    }
    errno = 0;
    EXPECT_EQ(restoreBackupFile(backup, c.keep), c.result);
    if (c.result < 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(Exists(original) ? Read(original) : "-", c.original);
    EXPECT_EQ(Exists(backup), c.backupStays);
    struct stat st;
    if (c.result == 0) {
      ASSERT_EQ(lstat(original.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0640u) << "the saved copy's mode";
      EXPECT_FALSE(Exists(original + ".restore"));
    }
  }
}

TEST(HostRestore, OnlySavedCopiesArePutBack) {
  harness::TempDir d;
  const std::string file = d.write("krb5.conf", "product\n");
  errno = 0;
  EXPECT_EQ(restoreBackupFile(file, false), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(restoreBackupFile(".pre_qhn", false), -1);
  EXPECT_EQ(Read(file), "product\n");
}

TEST(HostRestore, ConfigOfTheKerberosFileTheSettingNames) {
  harness::TempDir d;
  Properties& p = Props();
  const std::string old = p.getProperty(PN::KRB5_CONFFILE_NAME, "");
  const std::string conf = d.sub("krb5.conf");
  p.setProperty(PN::KRB5_CONFFILE_NAME, conf);
  ASSERT_EQ(EditedSystemFiles(), std::vector<std::string>{conf});

  EXPECT_EQ(restoreConfig(), 0) << "nothing saved, nothing to do";
  d.write("krb5.conf", "product\n");
  d.write("krb5.conf.pre_qhn", "admin\n");
  EXPECT_EQ(restoreConfig(), 0);
  EXPECT_EQ(Read(conf), "admin\n");
  EXPECT_FALSE(Exists(conf + ".pre_qhn"));

  // A saved copy that cannot be put back is counted.
  ASSERT_EQ(symlink("/etc/shadow", (conf + ".pre_qhn").c_str()), 0);
  EXPECT_EQ(restoreConfig(), 1);
  EXPECT_EQ(Read(conf), "admin\n");
  p.setProperty(PN::KRB5_CONFFILE_NAME, old);
}

}  // namespace
}  // namespace torvic
