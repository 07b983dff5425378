// Moving bytes over pipes and sockets: time-outs on blocking descriptors, a
// reader that went away, and the signal state left as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <thread>

#include "mirx/free_watch.h"
#include "mirx/session/session_status.h"
#include "mirx/session/transport.h"

namespace {

TEST(Transport, BlockingPipeHonoursTheTimeOut) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  char buf[4];
  time_t t0 = time(nullptr);
  EXPECT_EQ(SESS_TIMEOUT, recv_wrap(p[0], buf, sizeof buf, 1, 0, 0, nullptr));
  EXPECT_LE(time(nullptr) - t0, 2);
  ASSERT_EQ(2, write(p[1], "ab", 2));
  close(p[1]);
  EXPECT_EQ(SESS_CLOSED, recv_wrap(p[0], buf, sizeof buf, 1, 0, 0, nullptr));
  close(p[0]);
}

TEST(Transport, BlockingSocketHonoursTheTimeOut) {
  int s[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, s));
  char buf[4];
  EXPECT_EQ(SESS_TIMEOUT, recv_wrap(s[0], buf, sizeof buf, 1, 1, 0, nullptr));
  ASSERT_EQ(4, write(s[1], "abcd", 4));
  EXPECT_EQ(0, recv_wrap(s[0], buf, sizeof buf, 1, 1, 0, nullptr));
  EXPECT_EQ(0, memcmp(buf, "abcd", 4));
  // Time-out 0 on a non-blocking descriptor waits without limit, and the
  // descriptor is non-blocking again afterwards.
  fcntl(s[0], F_SETFL, O_NONBLOCK);
  std::thread late([&] {
    usleep(200000);
    write(s[1], "wxyz", 4);
  });
  EXPECT_EQ(0, recv_wrap(s[0], buf, sizeof buf, 0, 1, 0, nullptr));
  late.join();
  EXPECT_NE(0, fcntl(s[0], F_GETFL) & O_NONBLOCK);
  close(s[0]);
  close(s[1]);
}

// A peer passing a byte every 300 ms cannot stretch a one-second time-out:
// the eight bytes asked for (2.4 s of them) run out of time, on a socket and
// on a blocking pipe.
TEST(Transport, TheTimeOutBoundsTheWholeTransfer) {
  for (int isSocket : {1, 0}) {
    int s[2];
    ASSERT_EQ(0, isSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, s) : pipe(s));
    std::thread slow([&] {
      for (int i = 0; i < 8; ++i) {
        usleep(300000);
        if (write(s[1], "x", 1) != 1) break;
      }
    });
    char buf[8];
    EXPECT_EQ(SESS_TIMEOUT, recv_wrap(s[0], buf, sizeof buf, 1, isSocket, 0, nullptr)) << isSocket;
    slow.join();
    close(s[0]);
    close(s[1]);
  }
}

// In a child with SIGPIPE at its default (which would kill it): writing to a
// pipe or socket whose reader is gone gives 405; disposition and signal mask
// are as before, and no SIGPIPE stays pending.
TEST(Transport, ReaderGoneIsAStatusAndSignalStateIsKept) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    int p[2];
    if (pipe(p) != 0) _exit(10);
    close(p[0]);
    if (send_wrap(p[1], "x", 1, 1, 0, 1) != SESS_CLOSED) _exit(11);
    int s[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) _exit(12);
    close(s[1]);
    if (send_wrap(s[0], "x", 1, 1, 1, 1) != SESS_CLOSED) _exit(13);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_DFL) _exit(14);
    sigset_t after, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    if (sigismember(&after, SIGPIPE) != sigismember(&before, SIGPIPE)) _exit(15);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) _exit(16);
    _exit(0);
  }
  int wst = 0;
  ASSERT_EQ(child, waitpid(child, &wst, 0));
  ASSERT_TRUE(WIFEXITED(wst)) << "killed by signal " << WTERMSIG(wst);
  EXPECT_EQ(0, WEXITSTATUS(wst));
}

// What free() is handed while a shred test watches.
struct Freed {
  int blocks = 0;
  const void* watched = nullptr;
  size_t length = 0;
  bool watchedZero = false;
} gFreed;

void SeeFreed(void* block) {
  ++gFreed.blocks;
  if (block != gFreed.watched) return;
  const unsigned char* b = static_cast<const unsigned char*>(block);
  gFreed.watchedZero = true;
  for (size_t i = 0; i < gFreed.length; ++i)
    if (b[i] != 0) gFreed.watchedZero = false;
}

TEST(Transport, ShredTakesNull) {
  gFreed = Freed();
  freewatch::Watch(SeeFreed);
  shred(nullptr, 10);
  freewatch::Watch(nullptr);
  EXPECT_EQ(0, gFreed.blocks);
}

TEST(Transport, ShredWipesBeforeFreeing) {
  for (size_t length : {1u, 16u, 4096u}) {
    SCOPED_TRACE(length);
    void* p = malloc(length);
    memset(p, 0xAB, length);
    gFreed = Freed();
    gFreed.watched = p;
    gFreed.length = length;
    freewatch::Watch(SeeFreed);
    shred(p, length);
    freewatch::Watch(nullptr);
    EXPECT_EQ(1, gFreed.blocks);
    EXPECT_TRUE(gFreed.watchedZero);
  }
}

}  // namespace
