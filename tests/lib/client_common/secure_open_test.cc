#include "lib/client_common/secure_open.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

namespace {

// A file with exact mode and owner (tests run as root).
std::string MakeFile(const harness::TempDir& dir, const std::string& name, mode_t mode,
                     uid_t owner = 0, const std::string& body = "x\n") {
  std::string p = dir.write(name, body);
  EXPECT_EQ(chmod(p.c_str(), mode), 0);
  EXPECT_EQ(chown(p.c_str(), owner, 0), 0);
  return p;
}

SecurityStatus SecureReadStatus(const std::string& path) {
  SecurityStatus st = SEC_OTHER;
  FILE* f = SecureFOpenForReading(path.c_str(), &st);
  if (f) fclose(f);
  EXPECT_EQ(f != nullptr, st == SEC_OK);
  return st;
}

SecurityStatus PlainReadStatus(const std::string& path) {
  SecurityStatus st = SEC_OTHER;
  int fd = OpenForReading(path.c_str(), &st);
  if (fd >= 0) close(fd);
  EXPECT_EQ(fd >= 0, st == SEC_OK);
  return st;
}

TEST(SecureOpen, OwnerAndModeRules) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    SecurityStatus secure;
  } cases[] = {
      {"root0644", 0644, 0, SEC_OK},
      {"root0664", 0664, 0, SEC_OK},  // group write is allowed
      {"root0666", 0666, 0, SEC_WORLD_WRITABLE},
      {"uid3", 0644, 3, SEC_OK},
      {"uid4", 0644, 4, SEC_OK},
      {"uid5", 0644, 5, SEC_NOT_ROOT_OWNED},
      {"uid5ww", 0666, 5, SEC_WORLD_WRITABLE},  // mode is checked before the owner
  };
  for (const Case& c : cases) {
    std::string p = MakeFile(dir, c.name, c.mode, c.owner);
    EXPECT_EQ(SecureReadStatus(p), c.secure) << c.name;
    EXPECT_EQ(PlainReadStatus(p), SEC_OK) << c.name;
  }
}

TEST(SecureOpen, SymlinkRefusedOnlyBySecureEntryPoints) {
  harness::TempDir dir;
  std::string target = MakeFile(dir, "target", 0644);
  std::string link = dir.sub("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  SecurityStatus st;
  EXPECT_EQ(SecureOpenForReading(link.c_str(), &st), -1);
  EXPECT_EQ(st, SEC_SYMLINK);
  EXPECT_EQ(PlainReadStatus(link), SEC_OK);
  // A link to a directory is still refused as not regular, with flags off.
  std::string dlink = dir.sub("dlink");
  ASSERT_EQ(symlink(dir.path().c_str(), dlink.c_str()), 0);
  EXPECT_EQ(PlainReadStatus(dlink), SEC_NOT_REGULAR);
}

TEST(SecureOpen, SecondHardLinkRefused) {
  harness::TempDir dir;
  std::string p = MakeFile(dir, "one", 0644);
  ASSERT_EQ(link(p.c_str(), dir.sub("two").c_str()), 0);
  EXPECT_EQ(SecureReadStatus(p), SEC_LINK_COUNT);
  EXPECT_EQ(PlainReadStatus(p), SEC_OK);
}

TEST(SecureOpen, DirectoryFifoAndMissingFile) {
  harness::TempDir dir;
  SecurityStatus st;
  EXPECT_EQ(SecureReadStatus(dir.path()), SEC_NOT_REGULAR);
  EXPECT_EQ(PlainReadStatus(dir.path()), SEC_NOT_REGULAR);
  EXPECT_EQ(FOpenForReading(dir.path().c_str(), &st), nullptr);
  EXPECT_EQ(st, SEC_NOT_REGULAR);
  // A FIFO without writer must neither block the open nor be accepted.
  std::string fifo = dir.sub("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(PlainReadStatus(fifo), SEC_NOT_REGULAR);
  EXPECT_EQ(SecureReadStatus(dir.sub("missing")), SEC_NO_SUCH_FILE);
}

TEST(SecureOpen, TruncationOnlyAfterChecksAndNeverReadOnly) {
  harness::TempDir dir;
  std::string p = MakeFile(dir, "f", 0666, 0, "content\n");
  SecurityStatus st;
  // Refused by the mode rule: the file must keep its content.
  EXPECT_EQ(SecureOpen(p.c_str(), O_WRONLY | O_TRUNC, 0, SEC_CHECK_ALL, &st), -1);
  EXPECT_EQ(st, SEC_WORLD_WRITABLE);
  EXPECT_EQ(harness::ReadFile(p), "content\n");
  EXPECT_EQ(SecureOpen(p.c_str(), O_RDONLY | O_TRUNC, 0, SEC_CHECK_NONE, &st), -1);
  EXPECT_EQ(st, SEC_INVALID);
  EXPECT_EQ(harness::ReadFile(p), "content\n");
  int fd = SecureOpen(p.c_str(), O_WRONLY | O_TRUNC, 0, SEC_CHECK_NONE, &st);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(st, SEC_OK);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_EQ(harness::ReadFile(p), "");
}

TEST(SecureOpen, WriteDispositions) {
  harness::TempDir dir;
  SecurityStatus st;
  std::string p = dir.sub("out");

  // Create exclusively, then again: already exists.
  FILE* f = SecureFOpenForWriting(p.c_str(), 0600, SEC_WRITE_CREATE, &st);
  ASSERT_NE(f, nullptr);
  fputs("first\n", f);
  fclose(f);
  EXPECT_EQ(SecureOpenForWriting(p.c_str(), 0600, SEC_WRITE_CREATE, &st), -1);
  EXPECT_EQ(st, SEC_EXISTS);

  // Append keeps what is there; any unknown disposition appends too.
  f = SecureFOpenForWriting(p.c_str(), 0600, SEC_WRITE_APPEND, &st);
  ASSERT_NE(f, nullptr);
  fputs("second\n", f);
  fclose(f);
  int fd = SecureOpenForWriting(p.c_str(), 0600, 7, &st);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "third\n", 6), 6);
  close(fd);
  EXPECT_EQ(harness::ReadFile(p), "first\nsecond\nthird\n");

  // Replace starts a new file.
  f = SecureFOpenForWriting(p.c_str(), 0600, SEC_WRITE_REPLACE, &st);
  ASSERT_NE(f, nullptr);
  fputs("new\n", f);
  fclose(f);
  EXPECT_EQ(harness::ReadFile(p), "new\n");
}

TEST(SecureOpen, ReplaceRemovesSymlinkInsteadOfFollowingIt) {
  harness::TempDir dir;
  std::string victim = MakeFile(dir, "victim", 0644, 0, "keep\n");
  std::string link = dir.sub("link");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  SecurityStatus st;
  int fd = SecureOpenForWriting(link.c_str(), 0600, SEC_WRITE_REPLACE, &st);
  ASSERT_GE(fd, 0) << st;
  ASSERT_EQ(write(fd, "mine\n", 5), 5);
  close(fd);
  struct stat sb;
  ASSERT_EQ(lstat(link.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(harness::ReadFile(victim), "keep\n");
  EXPECT_EQ(harness::ReadFile(link), "mine\n");

  // Appending through a symbolic link is refused by the secure form.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(SecureOpenForWriting(link.c_str(), 0600, SEC_WRITE_APPEND, &st), -1);
  EXPECT_EQ(st, SEC_SYMLINK);
  EXPECT_EQ(harness::ReadFile(victim), "keep\n");
}

TEST(SecureOpen, FileCreatedByUnprivilegedUserFailsOwnerRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  harness::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string p = dir.sub("made-by-uid5");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setresgid(5, 5, 5) != 0 || setresuid(5, 5, 5) != 0) _exit(90);
    SecurityStatus st;
    int fd = SecureOpenForWriting(p.c_str(), 0600, SEC_WRITE_CREATE, &st);
    _exit(fd == -1 && st == SEC_NOT_ROOT_OWNED ? 0 : 1);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
}

TEST(SecureOpen, ErrnoMap) {
  EXPECT_EQ(SecurityStatusFromErrno(ENOENT), SEC_NO_SUCH_FILE);
  EXPECT_EQ(SecurityStatusFromErrno(EACCES), SEC_PERMISSION_DENIED);
  EXPECT_EQ(SecurityStatusFromErrno(EINVAL), SEC_INVALID);
  EXPECT_EQ(SecurityStatusFromErrno(EEXIST), SEC_EXISTS);
  EXPECT_EQ(SecurityStatusFromErrno(EAGAIN), SEC_TRY_AGAIN);
  EXPECT_EQ(SecurityStatusFromErrno(ELOOP), SEC_OTHER);
}

TEST(SecureOpen, ConfigErrorMessages) {
  char buf[512];
  FormatConfigError(buf, sizeof buf, "/etc/x.conf", -47);
  EXPECT_EQ(std::string(buf),
            "Error in parsing /etc/x.conf because of security reason.\n"
            "Please make sure config file must be:\n1. Owned by root.\n2. Not world writable.\n"
            "3. Not a symlink.\n4. Hardlink count must be 1.\n");
  FormatConfigError(buf, sizeof buf, "/etc/x.conf", -2);
  EXPECT_STREQ(buf, "Error in parsing /etc/x.conf because file does not exist.");
  FormatConfigError(buf, sizeof buf, "/etc/x.conf", -1);
  EXPECT_STREQ(buf, "Error in parsing /etc/x.conf because of permission denied.");
  FormatConfigError(buf, sizeof buf, "/etc/x.conf", -12);
  EXPECT_STREQ(buf, "Error in parsing /etc/x.conf. Parameter value may not be expected. (error=-12)");
  // A short buffer is cut, never overrun.
  char small[8];
  FormatConfigError(small, sizeof small, "/etc/x.conf", -2);
  EXPECT_STREQ(small, "Error i");
}

}  // namespace
