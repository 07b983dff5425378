#include "lib/client_common/file_replace.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "mirx/full_io.h"

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A child replaces `path` with `content` in 4 KiB writes and reports on
// `progress` once `reportAfter` writes are done (never when it is above the
// count); the parent kills it right then, or at once when reportAfter < 0.
void KillMidReplace(const std::string& path, const std::string& content, int reportAfter) {
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(progress[0]);
    int writes = 0;
    auto writer = [&](int fd) {
      for (size_t off = 0; off < content.size(); off += 4096) {
        if (WriteFull(fd, content.data() + off, std::min<size_t>(4096, content.size() - off)) != 0)
          return -1;
        if (++writes == reportAfter) (void)WriteFull(progress[1], "x", 1);
      }
      return 0;
    };
    _exit(ReplaceFile(path, writer) == 0 ? 0 : 1);
  }
  close(progress[1]);
  if (reportAfter >= 0) {
    char c;
    (void)ReadFull(progress[0], &c, 1);
  }
  kill(pid, SIGKILL);
  close(progress[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(FileReplaceTest, KilledWriterLeavesOldOrNewContent) {
  harness::TempDir dir;
  const std::string path = dir.sub("target");
  const size_t kSize = 256 * 4096;
  std::string current(kSize, '@');
  ASSERT_EQ(ReplaceFile(path, current), 0);
  int replaced = 0;
  for (int round = 0; round < 300; ++round) {
    std::string next(kSize, static_cast<char>('A' + round % 26));
    next += std::to_string(round);  // no two rounds write the same bytes
    // From before the first write to past the last one (then the kill lands
    // in the sync, the rename or after it).
    const int reportAfter = round % 3 == 0 ? -1 : (round * 37) % 260;
    KillMidReplace(path, next, reportAfter);
    if (HasFatalFailure()) return;
    std::string now = harness::ReadFile(path);
    ASSERT_TRUE(now == current || now == next) << "round " << round << ": " << now.size()
                                               << " bytes of a mix";
    if (now == next) {
      current = next;
      ++replaced;
    }
    // Whatever the killed writer left, the next replace goes through.
    if (round % 50 == 49) {
      current = "between rounds " + std::to_string(round);
      ASSERT_EQ(ReplaceFile(path, current), 0);
      ASSERT_EQ(harness::ReadFile(path), current);
    }
  }
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, 300);
  EXPECT_EQ(ReplaceFile(path, std::string("final")), 0);
  EXPECT_EQ(harness::ReadFile(path), "final");
}

struct ModeCase {
  const char* name;
  bool exists;
  bool keepExisting;
  mode_t wantMode;
  uid_t wantUid;
  gid_t wantGid;
};

TEST(FileReplaceTest, ModeAndOwner) {
  // The existing file is 0640 and owned by 1234:5678; options ask for 0600
  // and 42:43.
  const ModeCase cases[] = {
      {"existing keeps its own", true, true, 0640, 1234, 5678},
      {"existing takes the given", true, false, 0600, 42, 43},
      {"new takes the given", false, true, 0600, 42, 43},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    const std::string path = dir.sub("file");
    if (c.exists) {
      dir.write("file", "old\n", 0640);
      ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    }
    FileReplaceOptions o;
    o.mode = 0600;
    o.uid = 42;
    o.gid = 43;
    o.keepExisting = c.keepExisting;
    ASSERT_EQ(ReplaceFile(path, std::string("new\n"), o), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.wantMode);
    EXPECT_EQ(st.st_uid, c.wantUid);
    EXPECT_EQ(st.st_gid, c.wantGid);
    EXPECT_EQ(harness::ReadFile(path), "new\n");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
  }
}

TEST(FileReplaceTest, KeepsSetIdBitsAcrossTheOwnerChange) {
  harness::TempDir dir;
  const std::string path = dir.write("tool", "old", 04755);
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  ASSERT_EQ(ReplaceFile(path, std::string("new")), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST(FileReplaceTest, RefusesASymbolicLink) {
  harness::TempDir dir;
  const std::string real = dir.write("real", "kept");
  const std::string link = dir.sub("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_EQ(ReplaceFile(link, std::string("new")), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(harness::ReadFile(real), "kept");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link", "real"}));
}

TEST(FileReplaceTest, FailedWriteLeavesTargetAndNoTempFile) {
  harness::TempDir dir;
  const std::string path = dir.write("file", "old");
  auto failing = [](int fd) {
    (void)WriteFull(fd, "partial", 7);
    errno = ENOSPC;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(ReplaceFile(path, failing), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(harness::ReadFile(path), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
}

TEST(FileReplaceTest, MissingDirectoryFails) {
  harness::TempDir dir;
  errno = 0;
  EXPECT_EQ(ReplaceFile(dir.sub("no/such/file"), std::string("x")), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileReplaceTest, AFullFileSystemLeavesTheOldFileOrNone) {
  ISOLATED_OR_SKIP();
  // A 64 KiB file system: the small content fits, the large one does not.
  struct Case {
    const char* name;
    bool exists;
    size_t size;
    bool replaced;
  } cases[] = {
      {"an existing file, content that fits", true, 1000, true},
      {"an existing file, content too large", true, 1 << 20, false},
      {"no file, content too large", false, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Isolated iso;
    iso.tmpfs("/var/pellum", "size=64k");
    EXPECT_TRUE(iso.run([&] {
      const std::string path = "/var/pellum/file";
      if (c.exists) {
        ASSERT_EQ(ReplaceFile(path, std::string("old\n")), 0);
      }
      const std::string next(c.size, 'n');
      errno = 0;
      if (c.replaced) {
        ASSERT_EQ(ReplaceFile(path, next), 0);
        EXPECT_EQ(harness::ReadFile(path), next);
      } else {
        EXPECT_EQ(ReplaceFile(path, next), -1);
        EXPECT_EQ(errno, ENOSPC);
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st) == 0, c.exists);
        if (c.exists) {
          EXPECT_EQ(harness::ReadFile(path), "old\n");
        }
      }
      // Nothing is left beside it, and the space is free again.
      EXPECT_EQ(Names("/var/pellum"),
                c.exists ? std::vector<std::string>{"file"} : std::vector<std::string>{});
      EXPECT_EQ(ReplaceFile(path, std::string(32 * 1024, 'x')), 0);
    }));
  }
}

TEST(FileReplaceTest, KeepingAnExistingFile) {
  struct Case {
    const char* name;
    const char* existing;  // null: none; "->": a symbolic link to "other"
    int rc;
    int error;
  } cases[] = {
      {"no file: made", nullptr, 0, 0},
      {"a file: kept", "old", -1, EEXIST},
      {"a link: kept", "->", -1, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    const std::string path = dir.sub("file");
    const std::string other = dir.write("other", "other");
    if (c.existing != nullptr && std::string(c.existing) == "->")
      ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    else if (c.existing != nullptr)
      dir.write("file", c.existing, 0600);
    FileReplaceOptions o;
    o.mode = 0644;
    o.replaceExisting = false;
    errno = 0;
    EXPECT_EQ(ReplaceFile(path, std::string("new"), o), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(errno, c.error);
    }
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (c.existing == nullptr) {
      EXPECT_EQ(harness::ReadFile(path), "new");
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    } else if (std::string(c.existing) == "->") {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(harness::ReadFile(path), c.existing);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(harness::ReadFile(other), "other");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"file", "other"}));
  }
}

TEST(FileReplaceTest, KeepingAnExistingFileRefusesOneMadeWhileWriting) {
  harness::TempDir dir;
  const std::string path = dir.sub("file");
  FileReplaceOptions o;
  o.replaceExisting = false;
  auto writer = [&](int fd) {
    dir.write("file", "theirs");  // another process's list appears meanwhile
    return WriteFull(fd, "ours", 4);
  };
  errno = 0;
  EXPECT_EQ(ReplaceFile(path, writer, o), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(harness::ReadFile(path), "theirs");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
}

}  // namespace
