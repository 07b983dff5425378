// recordsubmit's command line and input checks, without a daemon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const std::string kUsage =
    "usage : recordsubmit [-h] [-v] [-t |--type <type_name> ] [-i | --info <content> ]\n"
    "options:\n"
    "   -h, --help             print this help page\n"
    "   -i, --info <content>   the content to be sent. The length should be less than 444\n"
    "   -v, --version          print version information\n"
    "   -t, --type <type_name> specifies the type name of the event.\n";

TEST(Recordsubmit, CommandLineAndInput) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    setenv("ROLERUN_USER", "alice", 1);
    const std::string k444(444, 'c'), k445(445, 'c');
    const char kNoContent[] = "Error: The content cannot be empty\n";
    const char kNoType[] = "Error: The type name cannot be empty\n";
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string out, errEnd;  // the end of standard error
    } cases[] = {
        {{"-h"}, 65534, 9, "", "Error: recordsubmit may only be run by root.\n"},
        {{"-h", "-x"}, -1, 0, kUsage, ""},
        {{"-v"}, -1, 0, "Ostrel 5.7.0-209\n", ""},
        {{}, -1, 7, kUsage, std::string(kNoContent) + kNoType},
        {{"-t", "tkt_id"}, -1, 7, kUsage, kNoContent},
        {{"-t", "tkt_id", "-i", "x", "operand"}, -1, 7, kUsage, ""},
        {{"-x", "-t"}, -1, 7, kUsage, "Invalid option -t \n"},
        {{"-t"}, -1, 7, kUsage, "Invalid option -t \n"},
        {{"-t", "TKT_ID", "-i", "x"}, -1, 158, "", "Error: Unknown type name [TKT_ID]\n"},
        {{"-t", "tkt_id", "-i", k445}, -1, 159, "",
         "Error: The audit trail content is too long. It's limited to 444 characters.\n"},
        // No daemon takes the event (it goes to syslog): reported as not sent.
        {{"-t", "tkt_id", "-i", k444}, -1, 157, "", ""},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(RECORDSUBMIT, c.args, "", c.uid);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back().substr(0, 10);
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      ASSERT_GE(r.err.size(), c.errEnd.size()) << what;
      EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << what << r.err;
    }
  }));
}

}  // namespace
