// forestprobe against the daemon program on the test DC, run as a user
// other than root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

class ForestprobeDc : public DaemonFixture {};

TEST_F(ForestprobeDc, FormatsPortsAndFailures) {
  const std::string domain = dc_.var("DC_DNS_DOMAIN");
  const std::string address = dc_.var("DC_ADDR");
  InDaemonNamespace(ZoneConf(dc_), [&] {
    Result r = RunProgram(FORESTPROBE, {domain}, "", 65534);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err.compare(0, 8, "\nError: "), 0) << r.err;
    Start();
    const std::string dc = dc_.var("DC_HOST");
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-f", "ldap", "-p", domain}, 0, "ldap://" + dc + ":389/\n", ""},
        {{"-f", "LDAP", domain}, 0, "ldap://" + dc + "/\n", ""},
        {{domain}, 0, dc + "\n", ""},
        {{}, 0, dc + "\n", ""},
        {{"-w", "-p", "-D", domain}, 0, dc + ":389\n", "getting domain controller for domain ... \n"},
        {{"-f", "ip", "-p", "-V", domain}, 0, address + ":389\n", ""},
        {{"no-such-domain.invalid"}, 157, "",
         "Error: Unable to detect service, the domain may not exist\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(FORESTPROBE, c.args, "", 65534);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

}  // namespace
