// A legacy connection over a socket pair for tests: the client end sends a
// request, one processRequest of the connection answers it. The connection
// has no directory agent; its request contexts are open to the test.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_LEGACY_CONN_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_LEGACY_CONN_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "daemons/idlinkd/legacy/legacy_request.h"
#include "harness/isolated.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/daemon_paths.h"

namespace legacytest {

using Block = torvic::IPCStatus;

inline std::string Show(const Block& b) {
  return "{" + std::to_string(b.result) + ", " + std::to_string(b.subsystem) + ", " +
         std::to_string(b.code) + ", \"" + b.text + "\"}";
}

// A connection with its request contexts open to the test.
class Probe : public torvic::IPCClient1 {
 public:
  Probe(int fd, torvic::TorvicCache* gcCache, torvic::TorvicCache* dcCache)
      : IPCClient1(fd, nullptr, nullptr, gcCache, dcCache, nullptr) {}
  using IPCClient1::context;

  Block healthBlock() {
    torvic::SysStatusMap h;
    health().systemHealthInfo(h);
    return {h.getVResult(), h.getErrSystem(), h.getECode(), h.getECodeString()};
  }
};

// A legacy connection and the client end of its socket.
class Legacy {
 public:
  explicit Legacy(torvic::TorvicCache* gcCache = nullptr, torvic::TorvicCache* dcCache = nullptr) {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
    conn_.reset(new Probe(sv_[0], gcCache, dcCache));
  }
  ~Legacy() {
    conn_.reset();
    close(sv_[1]);
  }

  // Sends the request and reads the reply that one processRequest gives.
  void Call(torvic::IPCRequest& request, torvic::IPCReply* reply) {
    std::thread server([&] { conn_->processRequest(); });
    request.execute(sv_[1], reply);
    server.join();
  }
  void Call(IPC_OPCODE opcode, torvic::IPCReply* reply) {
    torvic::IPCRequest request(opcode);
    Call(request, reply);
  }
  void ExpectPingWorks() {
    torvic::IPCReply reply;
    Call(IPC_PING, &reply);
    EXPECT_TRUE(reply.success());
    EXPECT_EQ(0, torvic::ReadStatus(reply).result);
  }
  // Sends the auth request: the peer is this process.
  void Authenticate() {
    torvic::IPCReply reply;
    Call(IPC_AUTH_REQUEST, &reply);
    EXPECT_TRUE(reply.success());
    EXPECT_EQ(0, torvic::ReadStatus(reply).result);
  }

  int sv_[2];
  std::unique_ptr<Probe> conn_;
};

// How many lines of the test's log hold `text`.
inline int Logged(const std::string& text) {
  return schedtest::CountLines(schedtest::LogLines(), text);
}

// Runs the body with a fresh connection in a namespace of its own, logging
// to the test's own file.
inline void WithLegacy(const std::function<void(Legacy&)>& body,
                       const std::string& extraConf = std::string()) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf(extraConf));
  EXPECT_TRUE(iso.run([&] {
    Legacy legacy;
    body(legacy);
  }));
}

}  // namespace legacytest

#endif
