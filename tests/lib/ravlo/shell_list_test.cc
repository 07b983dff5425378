#include "ravlo/shell_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "ravlo/shell_inventory.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/error_util.h"

namespace {

using ravlotest::Slurp;
using ravlotest::Spit;

TEST(ShellList, CopyFile) {
  harness::TempDir d;
  std::string src = d.write("src", std::string(3000, 'q'), 0750);
  ASSERT_EQ(chmod(src.c_str(), 02750), 0);
  EXPECT_EQ(ravlo::copy_file(src.c_str(), d.sub("dst").c_str()), 0);
  EXPECT_EQ(Slurp(d.sub("dst")), std::string(3000, 'q'));
  struct stat st;
  ASSERT_EQ(stat(d.sub("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  // Onto itself, also through a hard link: untouched.
  ASSERT_EQ(link(src.c_str(), d.sub("hard").c_str()), 0);
  EXPECT_EQ(ravlo::copy_file(src.c_str(), d.sub("hard").c_str()), 0);
  EXPECT_EQ(ravlo::copy_file(src.c_str(), src.c_str()), 0);
  EXPECT_EQ(Slurp(src), std::string(3000, 'q'));
  // A read-only destination in a writable directory is replaced.
  std::string ro = d.write("ro", "old", 0444);
  EXPECT_EQ(ravlo::copy_file(src.c_str(), ro.c_str()), 0);
  EXPECT_EQ(Slurp(ro).size(), 3000u);
  EXPECT_EQ(ravlo::copy_file(d.sub("none").c_str(), d.sub("x").c_str()), ENOENT);
}

TEST(ShellList, RandomTextAndBase64) {
  EXPECT_EQ(ravlo::randomString(0), "");
  std::string s = ravlo::randomString(20000);
  ASSERT_EQ(s.size(), 20000u);
  std::set<char> seen(s.begin(), s.end());
  EXPECT_EQ(seen.size(), 62u);
  for (char c : seen) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
  EXPECT_NE(ravlo::randomString(16), ravlo::randomString(16));
  for (int i = 0; i < 1000; ++i) {
    double f = ravlo::randDouble();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
  EXPECT_EQ(ravlo::base64decode("aGVsbG8gd29ybGQ="), "hello world");
  EXPECT_EQ(ravlo::base64decode("AAEC/w=="), std::string("\0\1\2\xff", 4));
  EXPECT_EQ(ravlo::base64decode(""), "");
  EXPECT_EQ(ravlo::base64decode(nullptr), "");
  EXPECT_EQ(ravlo::qvmxShellPath("/usr/bin/bash"), "/usr/bin/qvmx/bash");
}

TEST(ShellList, EtcShellsEdits) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/shells", "# list\n/bin/sh\n\n/bin/pellum\n/usr/bin/zsh\n/bin/pellum\n", 0640, 0, 5);
  EXPECT_TRUE(iso.run([] {
    ravlo::removeSesswrapFromEtcShells();
    EXPECT_EQ(Slurp("/etc/shells"), "# list\n/bin/sh\n/usr/bin/zsh\n");
    EXPECT_EQ(Slurp("/etc/shells.pre_qvm"),
              "# list\n/bin/sh\n\n/bin/pellum\n/usr/bin/zsh\n/bin/pellum\n");
    struct stat st;
    ASSERT_EQ(stat("/etc/shells", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 5u);
    ravlo::addValidShell("/opt/x/sh");
    EXPECT_EQ(Slurp("/etc/shells"), "/bin/sh\n/usr/bin/zsh\n/opt/x/sh\n");
    ravlo::addValidShell("/bin/sh");
    EXPECT_EQ(Slurp("/etc/shells"), "/bin/sh\n/usr/bin/zsh\n/opt/x/sh\n");
    ravlo::removeValidShell("/usr/bin/zsh");
    EXPECT_EQ(Slurp("/etc/shells"), "/bin/sh\n/opt/x/sh\n");
    ASSERT_EQ(stat("/etc/shells", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing built by this process: the inventory alone.
    ravlo::addValidShellToEtcShells();
    EXPECT_EQ(Slurp("/etc/shells"), "/bin/sh\n/opt/x/sh\n");
    // A link: its target is edited, the link stays.
    Spit("/etc/shells.real", "/bin/pellum\n/bin/sh\n");
    unlink("/etc/shells");
    symlink("/etc/shells.real", "/etc/shells");
    ravlo::removeSesswrapFromEtcShells();
    EXPECT_EQ(Slurp("/etc/shells.real"), "/bin/sh\n");
    EXPECT_TRUE(ravlo::IsLink("/etc/shells"));
    EXPECT_EQ(Slurp("/etc/shells.real.pre_qvm"), "/bin/pellum\n/bin/sh\n");
  }));
}

TEST(ShellList, UpdateReplacesADifferentCopyInOneRename) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/usr/bin/pellum", "wrapper v2", 04755);
  EXPECT_TRUE(iso.run([] {
    const std::string copy = "/usr/share/ostrel/qvmx/sh";
    ASSERT_EQ(chmod("/usr/bin/pellum", 04755), 0);
    ASSERT_EQ(mkdir("/usr/share/ostrel/qvmx", 0755), 0);
    Spit(copy, "wrapper v1", 0700);
    // A shell running the old copy keeps its file.
    int running = open(copy.c_str(), O_RDONLY);
    ASSERT_GE(running, 0);
    ravlo::updateQvmxShell(copy);
    EXPECT_EQ(Slurp(copy), "wrapper v2");
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    char old[16] = {};
    EXPECT_EQ(pread(running, old, sizeof old - 1, 0), 10);
    EXPECT_STREQ(old, "wrapper v1");
    close(running);
    std::set<std::string> names;
    if (DIR* dir = opendir("/usr/share/ostrel/qvmx")) {
      while (struct dirent* e = readdir(dir)) names.insert(e->d_name);
      closedir(dir);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "sh"}));
    // An equal copy stays as it is.
    ino_t ino = st.st_ino;
    ravlo::updateQvmxShell(copy);
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);
  }));
}

TEST(ShellList, CopyWithoutWrapperBinaryThrows) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  EXPECT_TRUE(iso.run([] {
    unlink("/usr/bin/pellum");
    try {
      ravlo::updateQvmxShell("/usr/share/ostrel/qvmx/sh");
      ADD_FAILURE() << "no exception";
    } catch (const zolt::SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Fail to stat /bin/pellum: error 2");
    }
  }));
}

}  // namespace
