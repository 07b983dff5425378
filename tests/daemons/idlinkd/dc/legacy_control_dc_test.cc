// The legacy control and status requests of the daemon program bound to the
// test domain controller, from a root peer after its auth request.
#include <gtest/gtest.h>

#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

class LegacyControlDc : public DaemonFixture {};

TEST_F(LegacyControlDc, CurrentDcStateFlushAndNetworkChangeFromRoot) {
  InDaemonNamespace("", [] {
    Start();
    std::string named;
    ASSERT_GE(ControlPing(10, &named), 0);
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.authenticateProcess();

    torvic::IPCRequest current(IPC_CURRENT_DC);
    torvic::IPCReply dc;
    current.execute(s.fd(), &dc);
    ASSERT_TRUE(dc.success());
    EXPECT_EQ(0, torvic::ReadStatus(dc).result);
    torvic::ReadStatus(dc);
    std::string server = dc.getString();
    EXPECT_FALSE(server.empty());
    EXPECT_EQ(named, server);
    EXPECT_TRUE(dc.atEnd());

    // The agent's and the network's sections name the bound controller.
    torvic::IPCRequest state(IPC_READ_STATE);
    state += torvic::SYSINFO_DOMAINS | torvic::SYSINFO_NETWORK | torvic::SYSINFO_AGENT;
    torvic::IPCReply sysinfo;
    state.execute(s.fd(), &sysinfo);
    ASSERT_TRUE(sysinfo.success());
    EXPECT_EQ(0, torvic::ReadStatus(sysinfo).result);
    torvic::ReadStatus(sysinfo);
    std::string text = sysinfo.getString();
    for (const std::string& part :
         {std::string("========Domain info map========\n"), "server: " + named + "\n",
          std::string("========Directory agent========\ndomain: example.test\n"),
          std::string("connected: yes\n")}) {
      EXPECT_NE(std::string::npos, text.find(part)) << part << " in\n" << text;
    }

    // Bound to the controller, the whole object cache flushes: 0; no step fails.
    torvic::IPCRequest flush(IPC_FLUSH_CACHE);
    flush += torvic::ADObject(nullptr);
    flush += torvic::FLUSH_OBJ_CACHE | torvic::FLUSH_DNS_CACHE | torvic::FLUSH_AUTH_STORE |
             torvic::FLUSH_REFRESH_BINDING;
    flush += std::string();
    torvic::IPCReply flushed;
    flush.execute(s.fd(), &flushed);
    ASSERT_TRUE(flushed.success());
    EXPECT_EQ(0, torvic::ReadStatus(flushed).result);
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find("IPCClient1::doFlushCache")) << ReadAll(kLog);

    // A single int 0, no status block; the daemon reconnects and serves on.
    torvic::IPCRequest change(IPC_NETWORK_CHANGED);
    torvic::IPCReply changed;
    change.execute(s.fd(), &changed);
    ASSERT_TRUE(changed.success());
    EXPECT_EQ(0, changed.getInt());
    EXPECT_TRUE(changed.atEnd());
    EXPECT_FALSE(s.ping().isNull());
  });
}

}  // namespace
