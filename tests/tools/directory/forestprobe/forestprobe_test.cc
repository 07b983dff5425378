// forestprobe's command line, on a host that is not joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const std::string kUsage =
    "usage: forestprobe [options] [domain]\n"
    "options:\n"
    "  -f, --format name|ldap|ip format for the server output\n"
    "  -p, --port                include port number\n"
    "  -w, --writable            return a writable DC\n"
    "  -V, --verify              verify the server is up\n"
    "  -v, --version             print version information\n"
    "  -h ,--help                print this help information and exit.\n";

TEST(Forestprobe, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-h"}, 0, kUsage, ""},
        {{"-v"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"-x"}, 7, kUsage, ""},
        {{"-f"}, 7, kUsage, ""},
        {{"-f", "xml"}, 7, kUsage, "Error: invalid format option\n"},
        {{"a.test", "b.test"}, 7, kUsage, "Error: too many non-option arguments.\n"},
        {{"-f", "LDAP", "-p", "a.test"}, 10, "", "Machine is not joined to any domain.\n"},
        {{"-D"}, 10, "", "Machine is not joined to any domain.\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(FORESTPROBE, c.args, "", 65534);
      std::string what = c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }));
}

}  // namespace
