// ktmanage's questions to the daemon on a host joined to the test DC by
// hostenlist: the report of the last machine password change, and the
// failure when the daemon is down.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/joined_host.h"

namespace {

using joinedhost::JoinedHost;
using programrun::RunProgram;

class KtmanageDaemon : public JoinedHost {
 protected:
  void JoinHere() {
    programrun::Result r = Join({"-w", domain()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(daemonrun::WaitFor([] { return daemonrun::LegacyPing(); }));
  }
};

TEST_F(KtmanageDaemon, PasswordChangeTimeIsTheDaemonsText) {
  AsHost([&] {
    JoinHere();
    programrun::Result r = RunProgram(KTMANAGE, {"-t"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "No computer password change attempted yet\n"
              "Success: Password Change Time and Status: Default Key Tab\n");
    // Without the daemon the command fails with the session's text.
    daemonrun::KillDaemon();
    r = RunProgram(KTMANAGE, {"-t"});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_EQ(r.out, "Failed: Password Change Time and Status: Default Key Tab\n");
    EXPECT_FALSE(r.err.empty());
  });
}

}  // namespace
