// The legacy client's connect while the daemon's listen queue is full: it
// waits for a place within its connect time-out instead of giving up at once.
#include "platform/libmirx/ipc_connect.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace {

sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// A listener with the smallest queue, filled until a connect finds it full.
struct FullListener {
  int fd = -1;
  std::vector<int> queued;
  explicit FullListener(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = Address(path);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd, 0));
    for (int i = 0; i < 16; ++i) {
      int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        EXPECT_EQ(EAGAIN, errno);
        close(c);
        return;
      }
      queued.push_back(c);
    }
    ADD_FAILURE() << "the listen queue never filled";
  }
  ~FullListener() {
    for (int c : queued) close(c);
    close(fd);
  }
};

TEST(IPCconnect, WaitsForAPlaceInAFullListenQueue) {
  harness::TempDir dir;
  std::string path = dir.sub("daemon");
  torvic::Props().setProperty(torvic::PN::MIRX_CONNECT_TIMEOUT, "30");
  FullListener listener(path);
  std::atomic<int> connected{-2};
  std::thread client([&] {
    try {
      connected = torvic::IPCconnect(path);
    } catch (const torvic::IOException&) {
      connected = -1;
    }
  });
  // The client is still waiting: nothing has left the queue yet.
  usleep(200 * 1000);
  EXPECT_EQ(-2, connected.load());
  // The daemon takes one connection: the waiting client gets its place.
  int taken = accept(listener.fd, nullptr, nullptr);
  EXPECT_GE(taken, 0);
  client.join();
  EXPECT_GE(connected.load(), 0);
  if (connected.load() >= 0) close(connected.load());
  if (taken >= 0) close(taken);
}

TEST(IPCconnect, GivesUpOnAFullQueueAfterTheConnectTimeout) {
  harness::TempDir dir;
  std::string path = dir.sub("daemon");
  torvic::Props().setProperty(torvic::PN::MIRX_CONNECT_TIMEOUT, "1");
  FullListener listener(path);
  try {
    int fd = torvic::IPCconnect(path);
    close(fd);
    ADD_FAILURE() << "connected to a listener that never accepts";
  } catch (const torvic::IOException& e) {
    EXPECT_EQ(ETIMEDOUT, e.rc()) << e.what();
  }
}

}  // namespace
