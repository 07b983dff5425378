// dirlookup's command line on a host that is not joined: the texts that
// need no daemon, and the refusal of every query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kNotJoined[] =
    "Machine is not joined to any domain.\n"
    "It is required that the current machine is joined to a domain.\n";

TEST(Dirlookup, CommandLineOnAnUnjoinedHost) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string outStart, err;
    } cases[] = {
        {{}, 7, "",
         "usage: dirlookup <user|group> [options] [username|groupname]\n"
         "Try 'dirlookup --help' for more information\n"},
        {{"--help"}, 0, "usage: dirlookup <user|group> [options] [username|groupname]\n"
                        "Query Active Directory and Hestrane zone information.\n",
         ""},
        {{"-h"}, 0, "usage: dirlookup <user|group>", ""},
        {{"-v"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"--version"}, 0, "Ostrel 5.7.0-209\n", ""},
        // Every query, and any other word, is refused before options count.
        {{"user", "alice"}, 10, "", kNotJoined},
        {{"group", "-m", "bigteam"}, 10, "", kNotJoined},
        {{"nosuch"}, 10, "", kNotJoined},
        {{"user", "--help"}, 10, "", kNotJoined},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(DIRLOOKUP, c.args);
      std::string what = c.args.empty() ? "(none)" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
      EXPECT_EQ(r.out.compare(0, c.outStart.size(), c.outStart), 0) << what << ": " << r.out;
      if (c.outStart.empty()) {
        EXPECT_EQ(r.out, "") << what;
      }
      EXPECT_EQ(r.err, c.err) << what;
    }
    // The full help names both forms and ends with the other uses.
    Result help = RunProgram(DIRLOOKUP, {"--help"});
    EXPECT_NE(help.out.find("  -u, --uid              List the user's unix id number\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("  -t, --type          Print the Active Directory group type"),
              std::string::npos);
    EXPECT_NE(help.out.find("    dirlookup  -v, --version                 Print version "
                            "information\n\n"),
              std::string::npos);
  }));
}

}  // namespace
