// The peer identity of the daemon's connections: what the kernel tells of
// the process at the other end, read when the connection is made, and the
// legacy protocol's authentication taking its ids from there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "daemons/idlinkd/front/peer_identity.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "platform/libmirx/ipc_message.h"

namespace {

using torvic::PeerIdentity;

TEST(PeerIdentity, TheKernelsIdsOfTheOtherEnd) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  PeerIdentity peer = PeerIdentity::OfSocket(sv[0]);
  EXPECT_TRUE(peer.known);
  EXPECT_EQ(getpid(), peer.pid);
  EXPECT_EQ(geteuid(), peer.uid);
  EXPECT_EQ(getegid(), peer.gid);
  EXPECT_EQ(static_cast<long>(geteuid()), peer.uidOrUnknown());
  EXPECT_EQ(geteuid() == 0, peer.isRoot());
  // The connection keeps what it read when it was made.
  torvic::IPCClient1 conn(sv[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(peer.pid, conn.peer().pid);
  EXPECT_EQ(peer.uid, conn.peer().uid);
  EXPECT_EQ(peer.gid, conn.peer().gid);
  close(sv[1]);
}

TEST(PeerIdentity, DescriptorsWithoutPeerAreUnknown) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  for (int fd : {-1, p[0]}) {
    PeerIdentity peer = PeerIdentity::OfSocket(fd);
    EXPECT_FALSE(peer.known) << fd;
    EXPECT_EQ(-1, peer.uidOrUnknown()) << fd;
    EXPECT_FALSE(peer.isRoot()) << fd;
  }
  close(p[0]);
  close(p[1]);
}

// The legacy auth request authenticates the connection as its peer: root
// is the super user, another uid is not.
TEST(PeerIdentity, LegacyAuthenticationTakesThePeersIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    uid_t uid;
    gid_t gid;
    bool superUser;
  } cases[] = {{0, 0, true}, {43210, 43211, false}};
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.uid != 0 && (setresgid(c.gid, c.gid, c.gid) != 0 || setresuid(c.uid, c.uid, c.uid) != 0))
        _exit(2);
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(3);
      torvic::IPCClient1 conn(sv[0], nullptr, nullptr, nullptr, nullptr, nullptr);
      if (conn.isAuthenticated()) _exit(4);
      std::thread server([&] { conn.processRequest(); });
      torvic::IPCRequest request(IPC_AUTH_REQUEST);
      torvic::IPCReply reply;
      request.execute(sv[1], &reply);
      server.join();
      if (!reply.success() || reply.getInt() != 0) _exit(5);
      if (!conn.isAuthenticated() || conn.peer().uid != c.uid || conn.peer().gid != c.gid) _exit(6);
      _exit(conn.isSuperUser() == c.superUser ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.uid << ": " << status;
  }
}

}  // namespace
