// The acctprune program's command line and start-up checks, on a host that
// is not joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

const std::string kUsageStart = "usage: acctprune [options]\n\noptions:\n";
const char kExclusive[] =
    "Error: options --interactive (-i), --commit (-c) and --force (-f) should be used "
    "exclusively\n";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  return iso;
}

TEST(Acctprune, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string err;
      bool usage;
    } cases[] = {
        {{"-i", "-c"}, 7, kExclusive, true},
        {{"-f", "-i"}, 7, kExclusive, true},
        {{"-c", "-c"}, 7, kExclusive, true},
        {{"-x"}, 7, "", true},
        {{"extra"}, 7, "Error: too many non-option arguments\n", true},
        {{"-h", "-f"}, 0, "", true},
        {{"-v"}, 0, "", false},
        {{"-commit"}, 10, "Machine is not joined to any domain.\n", false},
        {{}, 10, "Machine is not joined to any domain.\n", false},
    };
    for (const Case& c : cases) {
      programrun::Result r = RunProgram(ACCTPRUNE, c.args);
      std::string what = c.args.empty() ? "(none)" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(r.out.compare(0, kUsageStart.size(), kUsageStart) == 0, c.usage) << what << r.out;
    }
    programrun::Result v = RunProgram(ACCTPRUNE, {"-v"});
    EXPECT_EQ(v.out, "Ostrel 5.7.0-209\n");
    programrun::Result h = RunProgram(ACCTPRUNE, {"--help"});
    EXPECT_NE(h.out.find("\n\n  -h, --help           print this help information and exit\n"),
              std::string::npos);
  }));
}

TEST(Acctprune, RemovalNeedsRootDefaultDoesNot) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    programrun::Result r = RunProgram(ACCTPRUNE, {"-f"}, "", 65534);
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("may only be run by root."), std::string::npos) << r.err;
    r = RunProgram(ACCTPRUNE, {}, "", 65534);
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.err, "Machine is not joined to any domain.\n");
    r = RunProgram(ACCTPRUNE, {"-v"}, "", 65534);
    EXPECT_EQ(r.status, 0);
  }));
}

}  // namespace
