// The daemon's end of one current-protocol connection served in the test's
// own process, so a case can step the process's clock or agent between
// requests: requests are handled one by one by IPCClient2::processRequest.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DIRECT_CONNECTION_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DIRECT_CONNECTION_H

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "daemons/idlinkd/front/ipc_client2.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "harness/mirx2_client.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/session/session_server.h"

namespace directconn {

class DirectConnection {
 public:
  explicit DirectConnection(const std::string& path)
      : path_(path), server_("/var/ostrel/sock/l", path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(listener_, 1));
  }
  ~DirectConnection() {
    client_.reset();
    close(listener_);
  }
  // Accepts the connection and answers its hello.
  void accept() {
    int fd = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    unsigned char hello[8];
    size_t have = 0;
    while (have < SessionHelloSize(hello, have)) {
      ssize_t n = recv(fd, hello + have, SessionHelloSize(hello, have) - have, 0);
      ASSERT_GT(n, 0);
      have += static_cast<size_t>(n);
    }
    MsgStatus st = 0;
    SessionServerData* s =
        SessionAcceptHello(fd, hello, have, 10, GetMsgTable(), 0, &st, nullptr);
    ASSERT_NE(nullptr, s) << st;
    client_.reset(new torvic::IPCClient2(fd, s, nullptr, nullptr, nullptr, nullptr, &server_));
  }
  // One request on a new connection from a client thread, served here.
  harness::Mirx2Outcome serveOne(MsgType type, const harness::Mirx2Items& items = {}) {
    harness::Mirx2Outcome o;
    std::thread peer([&] { o = harness::Mirx2Request(path_, type, items); });
    accept();
    if (client_ != nullptr) {
      EXPECT_FALSE(client_->processRequest());
    }
    peer.join();
    return o;
  }
  torvic::IPCClient2& client() { return *client_; }
  torvic::IPCServer& server() { return server_; }

 private:
  std::string path_;
  torvic::IPCServer server_;
  int listener_ = -1;
  std::unique_ptr<torvic::IPCClient2> client_;
};

}  // namespace directconn

#endif
