// The legacy control and status requests of the daemon program bound to the
// test domain controller, from a root peer after its auth request.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/torvic_exception.h"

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

// Network change and stop from peers the daemon knows by their socket: root
// needs no auth request for the network change, another uid is refused; a
// refused stop is the daemon's answer, not a daemon out of reach.
TEST_F(LegacyControlDc, NetworkChangeFromRootWithoutAuthAndRefusalsOfOthers) {
  InDaemonNamespace("", [] {
    Start();
    {
      torvic::LocalRpcSession root(kSocket1, false, false);
      torvic::IPCRequest change(IPC_NETWORK_CHANGED);
      torvic::IPCReply changed;
      change.execute(root.fd(), &changed);
      ASSERT_TRUE(changed.success());
      EXPECT_EQ(0, changed.getInt());
      EXPECT_TRUE(changed.atEnd());
      EXPECT_TRUE(WaitFor([] { return LogCount("Attempting to reconnect after network change") == 1; }))
          << ReadAll(kLog);
    }
    const int reconnects = LogCount("Attempting to reconnect after network change");
    // In a child as nobody: the network change refused with result 10, the
    // stop refused with the daemon's text as a SystemException.
    pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0) {
        _exit(2);
      }
      int rc = 3;
      try {
        torvic::LocalRpcSession other(kSocket1, false, false);
        other.authenticateProcess();
        torvic::IPCRequest change(IPC_NETWORK_CHANGED);
        torvic::IPCReply changed;
        change.execute(other.fd(), &changed);
        if (!changed.success() || torvic::ReadStatus(changed).result != 10) _exit(4);
        other.stop();
        rc = 5;
      } catch (const torvic::SystemException& e) {
        rc = std::string(e.what()) == "Client lacks privilege" ? 0 : 6;
      } catch (const std::exception&) {
        rc = 7;
      }
      _exit(rc);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Once this line is written, so is everything logged before it.
    EXPECT_EQ(1, LogCountWritten("Only root is allowed to report a network change.", 1));
    EXPECT_EQ(reconnects, LogCount("Attempting to reconnect after network change"));
    EXPECT_GE(ControlPing(), 0) << "still serving";
  });
}

}  // namespace
