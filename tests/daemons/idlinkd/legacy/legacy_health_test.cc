// The health block of the legacy protocol's replies: the host's first
// problem as the connection base reports it, read back from a real ping
// exchange over a socket pair.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "harness/isolated.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/ad_object.h"

namespace {

struct Block {
  int result = -1, subsystem = -1, code = -1;
  std::string text;
};

Block ReadBlock(torvic::IPCReply& reply) {
  Block b;
  b.result = reply.getInt();
  b.subsystem = reply.getInt();
  b.code = reply.getInt();
  b.text = reply.getString();
  return b;
}

// One legacy ping answered by a connection without a directory agent.
void Ping(Block* status, Block* health) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  torvic::IPCClient1 conn(sv[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  std::thread server([&] { conn.processRequest(); });
  torvic::IPCRequest request(IPC_PING);
  torvic::IPCReply reply;
  request.execute(sv[1], &reply);
  server.join();
  close(sv[1]);
  EXPECT_TRUE(reply.success());
  *status = ReadBlock(reply);
  *health = ReadBlock(reply);
  EXPECT_FALSE(reply.getADObject().isNull());  // the CPU figures follow
  EXPECT_TRUE(reply.atEnd());
}

void InNamespace(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf());
  EXPECT_TRUE(iso.run(body));
}

TEST(LegacyHealth, PingCarriesTheHostsFirstProblem) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    bool ownNetwork;  // a network namespace of its own: loopback only
    Block health;
  } cases[] = {
      {"network down", true, {35, 6, -1, "Network is down"}},
      {"no directory connection", false, {16, 2, -1, "Not connected to the directory"}},
  };
  for (const Case& c : cases) {
    if (!c.ownNetwork && !torvic::IsNetworkUp()) continue;  // the host itself has no network
    InNamespace([&] {
      if (c.ownNetwork) {
        ASSERT_EQ(0, unshare(CLONE_NEWNET));
      }
      Block status, health;
      Ping(&status, &health);
      EXPECT_EQ(0, status.result) << c.what;
      EXPECT_EQ(0, status.subsystem) << c.what;
      EXPECT_EQ(0, status.code) << c.what;
      EXPECT_EQ(c.health.result, health.result) << c.what;
      EXPECT_EQ(c.health.subsystem, health.subsystem) << c.what;
      EXPECT_EQ(c.health.code, health.code) << c.what;
      EXPECT_EQ(c.health.text, health.text) << c.what;
    });
  }
}

TEST(LegacyHealth, CodeTextIsTheDetailThenTheSecondText) {
  struct Case {
    const char *what, *what2;
    int qhn;
    const char* text;
  } cases[] = {
      {"", "", 0, ""},
      {"bind failed", "", 0, "bind failed"},
      {"bind failed", "server down", 0, "bind failed: server down"},
      {"", "", 42, "Network is down"},
      {"", "", 10, "Not connected to the directory"},
      {"own detail", "", 10, "own detail"},
  };
  for (const Case& c : cases) {
    torvic::SysStatusMap s;
    s.init(1, 1, c.what, torvic::QHN_ERR_NONE, c.qhn, torvic::VALIDATION_SUCCESS, c.what2);
    EXPECT_EQ(c.text, s.getECodeString()) << c.what << "/" << c.what2 << "/" << c.qhn;
  }
}

}  // namespace
