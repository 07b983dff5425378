// dirscript's joined-host commands against the running daemon program,
// joined to the test domain controller's first zone.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tools/audit/tool_run.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using namespace daemonrun;

class DirscriptJoined : public DaemonFixture {};

TEST_F(DirscriptJoined, MembershipAndNamesThroughTheDaemon) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);
    torvictest::StoreAdminCredentials(dc_, "FILE:/var/ostrel/admin.cc");
    tooltest::WriteText("/var/ostrel/t.tcl",
                        "bind example.test\n"
                        "puts [jug alice@example.test bigteam@example.test]\n"
                        "puts [joined_user_in_group alice@example.test unixusers@example.test]\n"
                        "catch {jug nobody@example.test unixusers@example.test} m; puts $m\n"
                        "puts [get_linkstat domain]\n"
                        "puts [joined_name_to_principal alice]\n"
                        "catch {joined_name_to_principal nosuchunixuser} m; puts [string match *nosuchunixuser* $m]\n");
    auto r = tooltest::Run({DIRSCRIPT, "/var/ostrel/t.tcl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n1\nPrincipal not found: nobody@example.test\nexample.test\nalice@example.test\n1\n")
        << r.err;
  });
}

}  // namespace
