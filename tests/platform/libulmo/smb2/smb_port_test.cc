// The SMB port probe without a server: a listener that never answers is a
// time-out, a closed port and a peer that hangs up are refusals; never 0.
#include "platform/libulmo/smb2/smb_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

// A TCP socket on a free port of 127.0.0.1.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  explicit Listener(bool listening) {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (listening) listen(fd, 4);
  }
  ~Listener() { close(fd); }
};

TEST(TestSmbPort, SilentListenerTimesOut) {
  Listener l(true);
  std::string error;
  EXPECT_EQ(torvic::TestSmbPort(l.addr, error, 1), torvic::kSmbPortTimedOut);
  EXPECT_FALSE(error.empty());
}

TEST(TestSmbPort, ClosedPortAndHangUpAreRefusals) {
  Listener closed(false);
  std::string error;
  EXPECT_EQ(torvic::TestSmbPort(closed.addr, error, 1), ECONNREFUSED);
  EXPECT_FALSE(error.empty());

  Listener hangUp(true);
  std::thread peer([&] {
    int c = accept(hangUp.fd, nullptr, nullptr);
    if (c >= 0) close(c);
  });
  int rc = torvic::TestSmbPort(hangUp.addr, error, 2);
  peer.join();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, torvic::kSmbPortTimedOut);
}

}  // namespace
