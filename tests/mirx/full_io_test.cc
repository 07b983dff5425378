#include "mirx/full_io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

namespace {

void OnSignal(int) {}

// The thread's scheduler state letter from /proc ('S' while blocked).
char ThreadState(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

TEST(FullIoTest, ReadFullRestartsAfterSignalsAndShortReads) {
  struct sigaction sa = {}, old;
  sa.sa_handler = OnSignal;  // no SA_RESTART: a blocked read returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char buf[10] = {};
  ssize_t got = -2;
  pid_t tid = 0;
  std::thread reader([&] {
    __atomic_store_n(&tid, gettid(), __ATOMIC_SEQ_CST);
    got = ReadFull(p[0], buf, sizeof buf);
  });
  while (__atomic_load_n(&tid, __ATOMIC_SEQ_CST) == 0 || ThreadState(tid) != 'S')
    std::this_thread::yield();
  for (int i = 0; i < 3; ++i) pthread_kill(reader.native_handle(), SIGUSR1);
  ASSERT_EQ(write(p[1], "0123", 4), 4);
  ASSERT_EQ(write(p[1], "456789", 6), 6);
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  close(p[0]);
  close(p[1]);
}

TEST(FullIoTest, EndOfFileIsAShortCountNotAnError) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  close(p[1]);
  char buf[10];
  EXPECT_EQ(ReadFull(p[0], buf, sizeof buf), 3);
  EXPECT_EQ(ReadFull(p[0], buf, sizeof buf), 0);
  EXPECT_EQ(ReadFull(p[0], buf, 0), 0);
  close(p[0]);
}

TEST(FullIoTest, ErrorsSetErrno) {
  char buf[4] = {};
  errno = 0;
  EXPECT_EQ(ReadFull(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(WriteFull(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);

  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  struct sigaction ign = {}, old;
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &old), 0);
  errno = 0;
  EXPECT_EQ(WriteFull(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  sigaction(SIGPIPE, &old, nullptr);
  close(p[1]);
}

TEST(FullIoTest, WriteFullMovesMoreThanThePipeHoldsAtOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string data(1 << 20, 'z');
  std::string seen;
  std::thread reader([&] {
    char buf[1000];  // small reads make the writer's writes short
    ssize_t n;
    while ((n = ReadFull(p[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(WriteFull(p[1], data.data(), data.size()), 0);
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(seen, data);
}

TEST(FullIoTest, AtAnOffsetLeavesTheFileOffset) {
  harness::TempDir dir;
  int fd = open(dir.sub("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteFull(fd, "head", 4), 0);
  EXPECT_EQ(WriteFullAt(fd, "tail", 4, 8), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  char buf[16] = {};
  EXPECT_EQ(ReadFullAt(fd, buf, sizeof buf, 6), 6);  // up to the end
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0tail", 6));
  EXPECT_EQ(ReadFullAt(fd, buf, 4, 12), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  close(fd);
}

TEST(FullIoTest, SendFullToAPeerThatHasGoneIsEpipeWithoutASignal) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  close(s[1]);
  // SIGPIPE keeps its default action: a signal would end the test program.
  errno = 0;
  EXPECT_EQ(SendFull(s[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  errno = 0;
  EXPECT_EQ(SendFullWithin(s[0], "x", 1, 1000), -1);
  EXPECT_EQ(errno, EPIPE);
  close(s[0]);
}

TEST(FullIoTest, WithinWaitsForEachPartAndTimesOut) {
  // Blocking and non-blocking sockets alike: the wait bounds both.
  for (int flags : {0, static_cast<int>(SOCK_NONBLOCK)}) {
    SCOPED_TRACE(flags);
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0, s), 0);
    std::thread peer([&] {
      (void)WriteFull(s[1], "01234", 5);
      usleep(100 * 1000);  // well inside the wait for the next part
      (void)WriteFull(s[1], "56789", 5);
    });
    char buf[10] = {};
    EXPECT_EQ(ReadFullWithin(s[0], buf, sizeof buf, 5000), 10);
    peer.join();
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    errno = 0;
    EXPECT_EQ(ReadFullWithin(s[0], buf, 1, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A full socket: the sender's wait runs out too.
    const std::string big(8 << 20, 'b');
    errno = 0;
    EXPECT_EQ(SendFullWithin(s[1], big.data(), big.size(), 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    close(s[1]);
    // The end of the stream is a short count, as with ReadFull.
    std::string rest(big.size(), '\0');
    ssize_t got = ReadFullWithin(s[0], &rest[0], rest.size(), 5000);
    EXPECT_GT(got, 0);
    EXPECT_LT(got, static_cast<ssize_t>(big.size()));
    close(s[0]);
  }
}

TEST(FullIoTest, ReadSomeReturnsWhatIsThere) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  char buf[10];
  errno = 0;
  EXPECT_EQ(ReadSome(p[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  errno = 0;
  EXPECT_EQ(ReadSomeWithin(p[0], buf, sizeof buf, 20), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  EXPECT_EQ(ReadSome(p[0], buf, sizeof buf), 3);
  ASSERT_EQ(write(p[1], "de", 2), 2);
  EXPECT_EQ(ReadSomeWithin(p[0], buf, sizeof buf, 1000), 2);
  close(p[1]);
  EXPECT_EQ(ReadSome(p[0], buf, sizeof buf), 0);
  EXPECT_EQ(ReadSomeWithin(p[0], buf, sizeof buf, 1000), 0);
  close(p[0]);
}

// A slow reader cannot stretch a send that has one deadline: the peer takes
// a little every 20 ms, each part in time, yet the whole runs out. A socket
// that is not ready is never waited on by RecvSome, even a blocking one.
TEST(FullIoTest, SendFullByHasOneDeadlineAndRecvSomeNeverWaits) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  int small = 4096;
  setsockopt(s[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    char c[64];
    while (!stop) {
      usleep(20 * 1000);
      (void)RecvSome(s[1], c, sizeof c);
    }
  });
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  long long start = static_cast<long long>(t0.tv_sec) * 1000 + t0.tv_nsec / 1000000;
  const std::string big(1 << 20, 'b');
  errno = 0;
  EXPECT_EQ(SendFullBy(s[0], big.data(), big.size(), start + 200), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  struct timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long long took = static_cast<long long>(t1.tv_sec) * 1000 + t1.tv_nsec / 1000000 - start;
  EXPECT_LT(took, 5000) << "the deadline did not hold";
  stop = true;
  dripper.join();
  // Nothing there on a blocking socket: EAGAIN at once.
  char buf[8];
  int q[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, q), 0);
  errno = 0;
  EXPECT_EQ(RecvSome(q[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(SendFullBy(q[1], "hey", 3, start + 60000), 0);
  EXPECT_EQ(RecvSome(q[0], buf, sizeof buf), 3);
  close(q[1]);
  EXPECT_EQ(RecvSome(q[0], buf, sizeof buf), 0);
  close(q[0]);
  close(s[0]);
  close(s[1]);
}

}  // namespace
