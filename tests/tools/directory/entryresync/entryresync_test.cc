// entryresync's command line and start-up checks, on a host that is not
// joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kUsageStart[] = "usage: entryresync [options]\noptions:\n";

TEST(Entryresync, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      bool usage;
      std::string err;
    } cases[] = {
        {{"-h"}, 65534, 9, false, "Error: entryresync may only be run by root.\n"},
        {{"-h", "-x"}, -1, 0, true, ""},
        {{"-x", "-h"}, -1, 7, true, ""},
        {{"-u"}, -1, 7, true, ""},
        {{"-V"}, -1, 7, true, "User or group not specified.\n"},
        {{"-u", "alice", "-g", "g"}, -1, 7, true, "Cannot use -u option with -g option.\n"},
        {{"-u", "alice"}, -1, 10, false,
         "Machine is not joined to any domain.\n"
         "Cannot refresh object when machine is not joined to a domain.\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(ENTRYRESYNC, c.args, "", c.uid);
      std::string what = c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out.compare(0, sizeof kUsageStart - 1, kUsageStart) == 0, c.usage) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    Result v = RunProgram(ENTRYRESYNC, {"-v"});
    EXPECT_EQ(v.out, "Ostrel 5.7.0-209\n");
  }));
}

}  // namespace
