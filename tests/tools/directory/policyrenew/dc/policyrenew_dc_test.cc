// policyrenew against the daemon program on the test DC.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

class PolicyrenewDc : public DaemonFixture {};

TEST_F(PolicyrenewDc, DaemonDownThenComputerAndUserRefresh) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Result r = RunProgram(POLICYRENEW, {});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "idlinkd is not running.\n");
    Start();
    // The daemon makes its policy processor on a background thread after its
    // sockets answer; until then a refresh is answered "GP is not ready".
    ASSERT_TRUE(WaitFor([] { return LogCount("gpworker thread started") > 0; })) << ReadAll(kLog);
    r = RunProgram(POLICYRENEW, {"-T", "Computer", "-V"});
    EXPECT_EQ(r.status, 0) << r.err << ReadAll(kLog);
    EXPECT_EQ(r.err, "session opened\nRefreshing Computer Policy...\nSuccess\n");
    // Both by default, the computer first; the user's policy is off by default.
    r = RunProgram(POLICYRENEW, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Refreshing Computer Policy...\nSuccess\n"
              "Refreshing User Policy...\nUser Policy disabled on this machine.\n");
    // A user the password file does not hold: no session is opened.
    r = RunProgram(POLICYRENEW, {"-T", "user"}, "", 47999);
    EXPECT_EQ(r.status, 35) << r.err;
    EXPECT_EQ(r.err, "Cannot determine user name.\n");
    // The computer's policy is root's: the daemon's refusal is shown and
    // fails the run (the user's name is never asked for).
    r = RunProgram(POLICYRENEW, {"-T", "computer"}, "", 47999);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "Refreshing Computer Policy...\nClient lacks privilege\n");
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

}  // namespace
