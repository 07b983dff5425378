// What the daemon's log says when policy input is refused: a key path that
// leaves the policy directory, a value that would forge lines, and refresh
// values outside their range.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/policy_value.h"
#include "daemons/idlinkd/gp/refresh_limits.h"
#include "harness/isolated.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/daemon_paths.h"
#include "zolt/log_output.h"

namespace {

int CountLogLines(const std::string& text) {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in("/var/ostrel/idlinkd.log");
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
  return n;
}

TEST(GroupPolicyWarnings, RefusedInputIsLoggedAndTheRestApplies) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        "log: WARN\nlogger.destination: /var/ostrel/idlinkd.log\n");
  EXPECT_TRUE(iso.run([] {
    torvic::Props().reload();  // the settings and the log destination of this namespace
    torvic::GP::KeyValuesType store;
    store.add(gptest::Value("ostrel\\runcommand", "command1", 17, "id\ncommand2;1;6;reboot",
                            "Evil GPO"));
    store.add(gptest::Value("ostrel\\runcommand", "command3", 17, "uptime", "Good GPO"));
    store.add(gptest::Value("..\\..\\etc", "x", 17, "y", "Evil GPO"));
    mkdir("/var/ostrel/reg", 0755);
    store.writeToFile("/var/ostrel/reg/machine");
    EXPECT_EQ(1, CountLogLines("Skipping value \"command1\" in ostrel/runcommand of policy "
                               "\"Evil GPO\": a line break in its name or data"));
    EXPECT_EQ(1, CountLogLines("Skipping policy key \"../../etc\": it is not a path of plain "
                               "names below /var/ostrel/reg/machine"));
    std::ifstream in("/var/ostrel/reg/machine/ostrel/runcommand/Registry.pol");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("command1;1;6;uptime\n", all);
    struct stat st;
    EXPECT_NE(0, stat("/var/ostrel/etc", &st));
    EXPECT_EQ(0, torvic::GP::ClampRefreshOffset(-1, "gphost"));
    EXPECT_EQ(1, CountLogLines("GP refresh offset -1 minutes for gphost is outside [0, 1440]; "
                               "using 0"));
  }));
}

}  // namespace
