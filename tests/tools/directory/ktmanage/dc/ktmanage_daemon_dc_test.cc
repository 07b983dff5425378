// ktmanage's questions to the daemon on a host joined to the test DC by
// hostenlist: the report of the last machine password change, and the
// failure when the daemon is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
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
  int DirectoryKvno() {
    joinedhost::Out show = SambaTool({"computer", "show", name_, "--attributes=msDS-KeyVersionNumber"});
    std::smatch m;
    std::regex re("msDS-KeyVersionNumber: ([0-9]+)");
    return std::regex_search(show.out, m, re) ? std::stoi(m[1].str()) : -1;
  }
  // The newest key version of the system keytab.
  int KeytabKvno() {
    torvictest::ToolOutput r = torvictest::RunToolOutput({"klist", "-k", "/etc/krb5.keytab"});
    int best = -1;
    std::regex re("\\n *([0-9]+) ");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
      best = std::max(best, std::stoi((*it)[1].str()));
    return best;
  }
};

TEST_F(KtmanageDaemon, HostPasswordChangeRaisesBothKeyVersions) {
  AsHost([&] {
    JoinHere();
    const int before = DirectoryKvno();
    ASSERT_GT(before, 0);
    EXPECT_EQ(KeytabKvno(), before);
    programrun::Result r = RunProgram(KTMANAGE, {"-C"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Success: Change Password: Default Key Tab\n");
    EXPECT_EQ(DirectoryKvno(), before + 1);
    EXPECT_EQ(KeytabKvno(), before + 1);
    // A user name is refused: the host's own password uses its own keys.
    r = RunProgram(KTMANAGE, {"-C", "-u", "Administrator"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(r.err, "Unneeded parameter(s): 'User'.  Please remove them and try again.\n");
  });
}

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
