#include "mirx/full_io.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
