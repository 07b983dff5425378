// policyrenew's command line, on a host that is not joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const std::string kUsage =
    "usage: policyrenew [options]\n"
    "options:\n"
    "  -T, --target <Computer | User>\n"
    "                     Only refresh the computer or user policy (default both).\n"
    "  -V, --verbose      Print debugging diagnostics to stderr.\n"
    "  -v, --version      Print version information.\n"
    "  -h, --help         Print this help text.\n";

TEST(Policyrenew, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    const char kNotJoined[] = "Machine not joined to any domain.\n";
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-h"}, 7, kUsage, ""},
        {{"--help"}, 7, kUsage, ""},
        {{"-v", "-h"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"-T", "both"}, 7, kUsage, ""},
        {{"-x"}, 7, "Either an invalid option or a missing argument for the option -x\n" + kUsage,
         ""},
        {{"-T"}, 7, "Either an invalid option or a missing argument for the option -T\n" + kUsage,
         ""},
        {{"-T", "user"}, 10, "", kNotJoined},
        {{"-T", "COMPUTER", "operand"}, 10, "", kNotJoined},
        {{}, 10, "", kNotJoined},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(POLICYRENEW, c.args);
      std::string what = c.args.empty() ? "(none)" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }));
}

}  // namespace
