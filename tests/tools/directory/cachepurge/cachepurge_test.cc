// cachepurge's command line and start-up checks, on a host that is not
// joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kUsageStart[] = "usage: cachepurge [options] \n  Without option, default is to expire";

TEST(Cachepurge, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    const char kRoot[] = "Error: cachepurge may only be run by root.\n";
    const char kNotJoined[] = "Machine is not joined to any domain.\n";
    const char kConflict[] = "Cannot use -O option with -e|-d|-a|-o options.\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      bool usage;
      std::string out, err;
    } cases[] = {
        {{"-h"}, 65534, 9, false, "", kRoot},
        {{"-v"}, 65534, 9, false, "", kRoot},
        {{"-v", "-h"}, -1, 0, false, "Ostrel 5.7.0-209\n", ""},
        {{"-h", "-v"}, -1, 0, true, "", ""},
        {{"-x"}, -1, 7, true, "", ""},
        {{"-O"}, -1, 7, true, "", ""},
        {{"-O", "g", "-a"}, -1, 7, true, "", kConflict},
        {{"-e", "-O", "g"}, -1, 7, true, "", kConflict},
        {{"-O", "g", "-f", "-y", "-V"}, -1, 10, false, "", kNotJoined},
        {{}, -1, 10, false, "", kNotJoined},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(CACHEPURGE, c.args, "", c.uid);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out.compare(0, sizeof kUsageStart - 1, kUsageStart) == 0, c.usage) << what;
      if (!c.usage) {
        EXPECT_EQ(r.out, c.out) << what;
      }
      EXPECT_EQ(r.err, c.err) << what;
    }
  }));
}

}  // namespace
