#include "mirx/io_wait.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Pair {
  int fd[2];
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    if (fd[0] >= 0) close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
  }
};

TEST(IOWait, ReadyTimeoutAndHangUp) {
  Pair p;
  EXPECT_EQ(RecvWait(p.fd[0], 0), 0);  // nothing to read: returns at once
  EXPECT_EQ(SendWait(p.fd[0], 0), 1);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  EXPECT_EQ(RecvWait(p.fd[0], 1), 1);
  EXPECT_EQ(IOWait(p.fd[0], 1, POLLIN | POLLOUT), 1);

  close(p.fd[1]);
  p.fd[1] = -1;
  errno = EINVAL;
  EXPECT_EQ(RecvWait(p.fd[0], 1), -1);  // the peer closed its end
  EXPECT_EQ(errno, 0);
}

TEST(IOWait, WaitsForTheTimeout) {
  Pair p;
  EXPECT_EQ(RecvWait(p.fd[0], 1), 0);
}

TEST(IOWait, InvalidDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  errno = EINVAL;
  EXPECT_EQ(RecvWait(fds[0], 0), -1);
  EXPECT_EQ(errno, 0);
}

TEST(IOWait, MissingRequestedEvent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The read end is readable but never writable: not every event is there.
  // poll reports only POLLIN, so the wait for both fails.
  EXPECT_EQ(IOWait(fds[0], 0, POLLIN | POLLOUT), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
