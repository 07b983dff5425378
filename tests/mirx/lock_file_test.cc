#include "mirx/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "harness/tempdir.h"

namespace {

void SetAccessTime(const std::string& path, time_t ago) {
  struct timespec times[2];
  times[0].tv_sec = time(nullptr) - ago;
  times[0].tv_nsec = 0;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_OMIT;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(LockFile, CreateAndRelease) {
  harness::TempDir dir;
  std::string path = dir.sub("props.lock");
  int fd = ZOLTCreateLockFile(path.c_str());
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(ZOLTReleaseLockFile(path.c_str(), fd), 0);
  EXPECT_FALSE(Exists(path));

  EXPECT_EQ(ZOLTReleaseLockFile(nullptr, 3), -1);
  EXPECT_EQ(ZOLTReleaseLockFile(path.c_str(), -1), -1);
  EXPECT_EQ(ZOLTReleaseLockFile(path.c_str(), 1000), -1);  // nothing to remove
  EXPECT_EQ(ZOLTCreateLockFile(nullptr), -1);
  EXPECT_EQ(ZOLTCreateLockFile(dir.sub("missing/dir.lock").c_str()), -1);
}

TEST(LockFile, StaleFileWithoutHolderIsTakenOver) {
  harness::TempDir dir;
  std::string path = dir.write("stale.lock", "");
  SetAccessTime(path, 120);
  int fd = ZOLTCreateLockFile(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ZOLTReleaseLockFile(path.c_str(), fd), 0);
}

TEST(LockFile, RecentFileIsWaitedForThenRefused) {
  harness::TempDir dir;
  std::string path = dir.write("recent.lock", "");
  SetAccessTime(path, 1);
  EXPECT_EQ(ZOLTCreateLockFile(path.c_str()), -1);
  EXPECT_TRUE(Exists(path));
}

TEST(LockFile, SlowHolderKeepsItsLock) {
  harness::TempDir dir;
  std::string path = dir.sub("slow.lock");
  int pipe_ready[2], pipe_done[2];
  ASSERT_EQ(pipe(pipe_ready), 0);
  ASSERT_EQ(pipe(pipe_done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ZOLTCreateLockFile(path.c_str());
    char c = fd >= 0 ? 'y' : 'n';
    if (write(pipe_ready[1], &c, 1) != 1) _exit(2);
    if (read(pipe_done[0], &c, 1) != 1) _exit(2);
    _exit(ZOLTReleaseLockFile(path.c_str(), fd) == 0 ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(pipe_ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The holder looks stale by the file's age, but still holds the lock.
  SetAccessTime(path, 300);
  EXPECT_EQ(ZOLTCreateLockFile(path.c_str()), -1);
  EXPECT_TRUE(Exists(path));
  ASSERT_EQ(write(pipe_done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int fd = ZOLTCreateLockFile(path.c_str());
  EXPECT_GE(fd, 0);
  ZOLTReleaseLockFile(path.c_str(), fd);
}

TEST(LockFile, HolderInTheSameProcessKeepsItsLock) {
  harness::TempDir dir;
  std::string path = dir.sub("same.lock");
  int fd = ZOLTCreateLockFile(path.c_str());
  ASSERT_GE(fd, 0);
  SetAccessTime(path, 300);
  EXPECT_EQ(ZOLTCreateLockFile(path.c_str()), -1);
  EXPECT_EQ(ZOLTReleaseLockFile(path.c_str(), fd), 0);
}

TEST(LockFile, SerialisesWritersAcrossProcesses) {
  harness::TempDir dir;
  std::string lock = dir.sub("count.lock");
  std::string counter = dir.write("count", "0");
  const int kProcs = 6, kRounds = 15;
  for (int p = 0; p < kProcs; ++p) {
    if (fork() == 0) {
      for (int r = 0; r < kRounds; ++r) {
        int fd;
        while ((fd = ZOLTCreateLockFile(lock.c_str())) < 0) {
        }
        int cf = open(counter.c_str(), O_RDWR);
        char buf[32] = {};
        if (cf < 0 || read(cf, buf, sizeof buf - 1) < 0) _exit(1);
        int n = atoi(buf) + 1;
        usleep(200);
        std::string out = std::to_string(n);
        if (pwrite(cf, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) _exit(1);
        close(cf);
        if (ZOLTReleaseLockFile(lock.c_str(), fd) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  for (int p = 0; p < kProcs; ++p) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(harness::ReadFile(counter), std::to_string(kProcs * kRounds));
}

}  // namespace
