// The daemon's state as the tools see it, against the daemon program bound
// to the test domain controller: the host account found and enabled, a
// disabled account, no account at all; and a tool's audit-trail event
// delivered to the daemon.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "zolt/properties.h"

namespace {

using namespace daemonrun;

class IdlinkdStatusDc : public DaemonFixture {};

// The SID text of the directory object whose account name is `name`.
std::string SidOf(const std::string& name, const std::string& base) {
  torvic::LocalRpcSession s(kSocket1, false, false);
  torvic::ADObjectList found =
      s.ldapSearch("", "(sAMAccountName=" + name + ")", base, {"objectSid"}, 2, 0, false);
  if (found.empty()) return std::string();
  return found.begin()->sid().toMSString();
}

TEST_F(IdlinkdStatusDc, AccountStatesOfTheRunningDaemon) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    std::string host = SidOf("testhost$", dc_.baseDn());
    // The disabled fixture user stands for a disabled account: the state
    // reads the same account-control flags of any account object.
    std::string disabled = SidOf("dora", dc_.baseDn());
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(disabled.empty());
    std::string missing = host.substr(0, host.rfind('-')) + "-987654";
    struct Case {
      std::string sid;
      IdlinkdStatus status;
      const char* word;
    } cases[] = {
        {host, IDLINKD_CONNECTED, "connected"},
        {disabled, IDLINKD_ACCOUNT_DISABLED, "disconnected"},
        {missing, IDLINKD_ACCOUNT_NOT_FOUND, "disconnected"},
    };
    for (const Case& c : cases) {
      zolt::Props().setProperty("kset.hostsid", c.sid);
      IdlinkdStatus got = GetIdlinkdStatus();
      EXPECT_EQ(got, c.status) << c.sid;
      EXPECT_EQ(IdlinkdStatusToString(got), c.word);
      EXPECT_TRUE(idlinkdIsRunning(got));
    }
    // The user's principal name through the daemon.
    EXPECT_EQ(GetUserUPN("alice"), "alice@example.test");
    EXPECT_EQ(GetUserUPN("nosuchuser"), "");
  });
}

TEST_F(IdlinkdStatusDc, ToolEventsReachTheDaemon) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    EXPECT_EQ(ToolAuditTrailEvent("Quorvane Kelvaron", "Quorvane Commands", 3101,
                                  {"-S -p * -s h:1", "a | piped text"}),
              0);
    EXPECT_TRUE(WaitFor([] {
      return LogCount("|Quorvane Kelvaron|Quorvane Commands|3101|user=root") == 1;
    })) << ReadAll(kLog);
    EXPECT_EQ(LogCount("|-S -p * -s h:1|a \\| piped text"), 1) << ReadAll(kLog);
  });
}

}  // namespace
