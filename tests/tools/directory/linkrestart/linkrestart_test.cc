// linkrestart's command line and start-up checks, on a host that is not
// joined and has no daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const std::string kUsage =
    "Force idlinkd to reload the ostrel.conf properties file, reload module,\n"
    "or update Ostrel managed configuration files\n"
    "usage: linkrestart\n"
    "   -c, --config       Force idlinkd to reload the ostrel.conf properties file\n"
    "   -m, --module       Force idlinkd to reload module\n"
    "   -u, --update       Force idlinkd to update Ostrel managed configuration files\n"
    "   -h, --help         Print this help information and exit\n"
    "\n";

TEST(Linkrestart, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    const char kRoot[] = "Error: linkrestart may only be run by root.\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-h"}, 65534, 9, "", kRoot},
        {{"-c"}, 65534, 9, "", kRoot},
        {{"-c", "-h"}, -1, 0, kUsage, ""},
        {{"-x", "-c"}, -1, 7, kUsage, "Invalid option -c \n"},
        {{"-c", "-x"}, -1, 7, kUsage, "Invalid option -x \n"},
        {{"-xc"}, -1, 7, kUsage, "Invalid option -xc \n"},
        {{"--bogus"}, -1, 7, kUsage, "Invalid option --bogus \n"},
        {{}, -1, 10, "", "Machine is not joined to any domain.\n"},
        {{"-u", "operand"}, -1, 10, "", "Machine is not joined to any domain.\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(LINKRESTART, c.args, "", c.uid);
      std::string what = c.args.empty() ? "(none)" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }));
}

}  // namespace
