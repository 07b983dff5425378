// acctmirror's command line, and its answers without a daemon.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kUsageStart[] =
    "List currently managed local accounts, get status of local account management,\n";

TEST(Acctmirror, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    const char kMultiAction[] = "Error: multiple action are not allowed.\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      bool usage;
      std::string err;
    } cases[] = {
        {{}, 65534, 9, false, "Error: acctmirror may only be run by root.\n"},
        {{}, -1, 7, true, ""},
        {{"-h"}, -1, 7, true, ""},
        {{"-v", "-h"}, -1, 0, false, ""},
        {{"-s", "-R"}, -1, 7, false, kMultiAction},
        {{"-s", "-s"}, -1, 7, false, kMultiAction},
        {{"-l", "all", "-u", "-g"}, -1, 7, false, "Error: multiple categories are not allowed.\n"},
        {{"-s", "-u"}, -1, 7, false, "Error: options --status and --user cannot be used together.\n"},
        {{"-R", "-g"}, -1, 7, false, "Error: options --reload and --group cannot be used together.\n"},
        {{"-l", "visible"}, -1, 7, false,
         "Error: options --list should be used in conjunction with --user/--group.\n"},
        {{"-l", "-u"}, -1, 7, true, ""},
        {{"-l", "everything", "-u"}, -1, 7, true, ""},
        {{"-s", "-f"}, -1, 7, false,
         "Error: options --force/--profileonly should be used in conjunction with --reload.\n"},
        {{"-p", "-l", "all", "-g"}, -1, 7, false,
         "Error: options --force/--profileonly should be used in conjunction with --reload.\n"},
        {{"-f"}, -1, 7, true, ""},
        {{"-x"}, -1, 7, true, std::string(ACCTMIRROR) + ": invalid option -- 'x'\n"},
        {{"-d", "others"}, -1, 7, true, ""},
        // Without a daemon: the status from the settings, the rest refused.
        {{"-s"}, -1, 157, false, ""},
        {{"-R", "-f", "-p"}, -1, 13, false, "idlinkd is not running/not available\n"},
        {{"-d", "user"}, -1, 13, false, "idlinkd is not running/not available\n"},
        {{"-l", "remove", "-g"}, -1, 13, false, "idlinkd is not running/not available\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(ACCTMIRROR, c.args, "", c.uid);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out.compare(0, sizeof kUsageStart - 1, kUsageStart) == 0, c.usage)
          << what << r.out;
      EXPECT_EQ(r.err, c.err) << what;
    }
    EXPECT_EQ(RunProgram(ACCTMIRROR, {"-s"}).out, "Manage Local Account Feature is disabled\n");
    std::ofstream("/etc/ostrel/ostrel.conf") << "idlinkd.local.account.manage: true\n";
    Result r = RunProgram(ACCTMIRROR, {"-s"});
    EXPECT_EQ(r.status, 156);
    EXPECT_EQ(r.out, "Manage Local Account Feature is enabled\n");
  }));
}

}  // namespace
