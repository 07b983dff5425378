#include "zolt/osport.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(SpawnTest, NotExecutableFailsWithoutForking) {
  harness::TempDir dir;
  std::string plain = dir.write("plain", "echo hi\n", 0644);
  char* argv[] = {const_cast<char*>("plain"), nullptr};
  EXPECT_EQ(spawnfv(0, 0, nullptr, plain.c_str(), argv), -1);
  EXPECT_EQ(spawnfv(0, 0, nullptr, dir.sub("missing").c_str(), argv), -1);
  EXPECT_EQ(spawnfv_pending(), 0u);
}

TEST(SpawnTest, WaitStatusAndExecFailure) {
  harness::TempDir dir;
  std::string junk = dir.write("junk", "not a program\n", 0755);
  char* argv[] = {const_cast<char*>("junk"), nullptr};
  int st = spawnfv(0, 0, nullptr, junk.c_str(), argv);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 256 - ENOEXEC);  // 248

  char* sh[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 3"),
                nullptr};
  st = spawnfv(0, 0, nullptr, "/bin/sh", sh);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST(SpawnTest, DescriptorArrayIsArrangedAndEverythingElseClosed) {
  harness::TempDir dir;
  std::string in = dir.write("in", "", 0644);
  // Park the originals high so that placing them at 5 and 7 clobbers nothing.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int f = open(in.c_str(), O_RDONLY);
  int rd = fcntl(p[0], F_DUPFD, 40), wr = fcntl(p[1], F_DUPFD, 40), fh = fcntl(f, F_DUPFD, 40);
  close(p[0]);
  close(p[1]);
  close(f);
  p[0] = rd;
  ASSERT_EQ(dup2(fh, 5), 5);
  ASSERT_EQ(dup2(wr, 7), 7);
  close(fh);
  close(wr);
  int extra = open("/dev/null", O_RDONLY);  // must not reach the child
  ASSERT_GE(extra, 0);
  const int fds[] = {5, -1, 7};
  char* py[] = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                const_cast<char*>("import os\n"
                                  "r = []\n"
                                  "for i in range(256):\n"
                                  "    try: r.append('%d %s' % (i, os.readlink('/proc/self/fd/%d' % i)))\n"
                                  "    except OSError: pass\n"
                                  "os.write(2, ('\\n'.join(r) + '\\n').encode())\n"),
                nullptr};
  int st = spawnfv(0, 3, fds, "/usr/bin/python3", py);
  close(5);
  close(7);
  close(extra);
  std::string out = ReadAll(p[0]);
  close(p[0]);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) seen.push_back(line);
  ASSERT_EQ(seen.size(), 2u) << out;
  EXPECT_EQ(seen[0], "0 " + in);
  EXPECT_EQ(seen[1].substr(0, 7), "2 pipe:");
}

TEST(SpawnTest, EmptyEnvironmentWithFlag) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int fds[] = {-1, p[1]};
  char* argv[] = {const_cast<char*>("env"), nullptr};
  int st = spawnfv_time_with_callback_real(0, 2, fds, "/usr/bin/env", argv, -1, 0, 1, nullptr,
                                           nullptr);
  close(p[1]);
  EXPECT_EQ(ReadAll(p[0]), "");
  close(p[0]);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

  ASSERT_EQ(pipe(p), 0);
  const int fds2[] = {-1, p[1]};
  char env1[] = "ZOLT_X=1";
  char* envp[] = {env1, nullptr};
  spawnfv_time_with_callback_real(0, 2, fds2, "/usr/bin/env", argv, -1, 0, 1, nullptr, envp);
  close(p[1]);
  EXPECT_EQ(ReadAll(p[0]), "ZOLT_X=1\n");
  close(p[0]);
}

int gCallbackPipe = -1;
void WriteMarker() { (void)!write(gCallbackPipe, "cb", 2); }

TEST(SpawnTest, CallbackRunsInChildBeforeExec) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  gCallbackPipe = p[1];
  char* argv[] = {const_cast<char*>("true"), nullptr};
  int st = spawnfv_time_with_callback(0, 0, nullptr, "/bin/true", argv, -1, 0, 0, WriteMarker);
  close(p[1]);
  EXPECT_EQ(ReadAll(p[0]), "cb");
  close(p[0]);
  EXPECT_EQ(st, 0);
}

TEST(SpawnTest, TimeLimitZeroTimesOutAndKills) {
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  errno = 0;
  int r = spawnfv_time(0, 0, nullptr, "/bin/sleep", argv, 0, 1, 0);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(spawnfv_pending(), 1u);
  for (int i = 0; i < 100 && spawnfv_pending() > 0; ++i) {
    spawnfv_reap();
    usleep(20000);
  }
  EXPECT_EQ(spawnfv_pending(), 0u);
}

TEST(SpawnTest, TimedWaitReturnsStatusWhenChildEnds) {
  char* sh[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 4"),
                nullptr};
  int st = spawnfv_time(0, 0, nullptr, "/bin/sh", sh, 5, 0, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
}

TEST(SpawnTest, AsyncModeReturnsPidAndReaps) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
  int pid = spawnfv(1, 0, nullptr, "/bin/true", argv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(spawnfv_pending(), 1u);
  for (int i = 0; i < 200 && spawnfv_pending() > 0; ++i) {
    usleep(10000);
    spawnfv_reap();
  }
  EXPECT_EQ(spawnfv_pending(), 0u);
  EXPECT_EQ(kill(pid, 0), -1);
}

TEST(SpawnTest, ModeTwoExecsInPlace) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* sh[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 9"),
                  nullptr};
    spawnfv(2, 0, nullptr, "/bin/sh", sh);
    _exit(1);
  }
  int st;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WEXITSTATUS(st), 9);
}

TEST(LockFileTest, OtherProcessHolderIsReported) {
  harness::TempDir dir;
  std::string path = dir.sub("lock");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int res;
    int fd = QhnLock(path.c_str(), &res, 0644);
    (void)!write(ready[1], res == 0 && fd >= 0 ? "y" : "n", 1);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  int res = 0;
  int fd = QhnLock(path.c_str(), &res);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(res, child);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  (void)!write(done[1], "x", 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(QhnLock(fd), 0);
  EXPECT_EQ(QhnLock(fd), 0);  // the same process again
  EXPECT_EQ(QhnUnlock(fd), 0);
  close(fd);
}

TEST(LockFileTest, SymlinkIsReplacedButZoltLockFollowsIt) {
  harness::TempDir dir;
  std::string target = dir.write("target", "keep", 0600);
  std::string link = dir.sub("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  int res = -5;
  int fd = ZoltLock(link.c_str(), &res, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(res, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  fd = QhnLock(link.c_str(), &res);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(res, 0);
  close(fd);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(harness::ReadFile(target), "keep");

  std::string sub = dir.sub("adir");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sub + "/x").c_str(), 0755), 0);
  EXPECT_EQ(QhnLock(sub.c_str(), &res), -1);  // a non-empty directory stays
  EXPECT_EQ(res, -1);
}

TEST(ProcessFactsTest, ProgramName) {
  char* saved = __progname;
  char keep[] = "kept";
  __progname = keep;
  detect_progname();
  EXPECT_STREQ(__progname, "kept");
  char empty[] = "";
  __progname = empty;
  detect_progname();
  EXPECT_STREQ(__progname, "zolt_tests");
  __progname = saved;
}

TEST(ProcessFactsTest, ServiceManagerChain) {
  EXPECT_FALSE(WasStartedBySolarisSmf());
  EXPECT_EQ(FindSmf(999999999), 0);
  harness::TempDir dir;
  std::string restarter = dir.sub("svc.startd");
  {
    std::ifstream src("/bin/sh", std::ios::binary);
    std::ofstream dst(restarter, std::ios::binary);
    dst << src.rdbuf();
  }
  ASSERT_EQ(chmod(restarter.c_str(), 0755), 0);
  char* argv[] = {const_cast<char*>("svc.startd"), const_cast<char*>("-c"),
                  const_cast<char*>("sleep 10; true"), nullptr};
  int pid = spawnfv(1, 0, nullptr, restarter.c_str(), argv);
  ASSERT_GT(pid, 0);
  // Wait until the shell's child has exec'd sleep: between fork and exec it
  // still carries the restarter's name.
  int sleeper = 0;
  for (int i = 0; i < 1000 && sleeper == 0; ++i) {
    usleep(10000);
    std::string children, comm;
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                    "/children");
    std::getline(f, children);
    if (children.empty()) continue;
    std::ifstream c("/proc/" + std::to_string(std::stoi(children)) + "/comm");
    std::getline(c, comm);
    if (comm == "sleep") sleeper = std::stoi(children);
  }
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(FindSmf(sleeper), pid);
  EXPECT_EQ(FindSmf(pid), pid);
  kill(sleeper, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  spawnfv_reap();
}

TEST(ProcessFactsTest, Shims) {
  EXPECT_EQ(QhnGetFsUid(), static_cast<int>(geteuid()));
  EXPECT_EQ(QhnSetFsUid(12345), static_cast<int>(geteuid()));
  EXPECT_EQ(QhnGetFsGid(), static_cast<int>(getegid()));
  char buf[128];
  EXPECT_EQ(wrap_strerror_r(ENOENT, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "No such file or directory");
  time_t t = 86400;
  char tb[64];
  ASSERT_NE(QhnCTime_r(&t, tb, sizeof tb), nullptr);
  EXPECT_EQ(strlen(tb), 25u);
}

}  // namespace
