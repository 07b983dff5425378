// The audit test server's stop: SIGTERM ends it even while it serves a
// connection, and a process that ignores SIGTERM is killed after the bound.
#include "tests/lib/client_common/audit_server.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

namespace {

TEST(AuditServer, StopEndsTheServerWithSigtermWhileAClientIsConnected) {
  harness::TempDir tmp;
  testsrv::Options o;
  o.socket = tmp.sub("sock");
  o.passwd = tmp.write("passwd", "alice:x:1001:100::/home/alice:/bin/sh\n");
  o.record = tmp.sub("record");
  testsrv::AuditServer server(o);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, o.socket.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_TRUE(server.stop());
  struct stat st;
  EXPECT_NE(0, stat(o.socket.c_str(), &st));
  close(fd);
}

TEST(AuditServer, StopKillsAProcessThatIgnoresSigterm) {
  int ready[2];
  ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_IGN);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  EXPECT_FALSE(testsrv::StopServer(child, 1));
  EXPECT_EQ(-1, waitpid(child, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
