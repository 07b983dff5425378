// rolestat's command line, access rule and test-mode checks, on a host
// without the daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n"
    "bob:x:10002:10000:Bob:/home/bob:/bin/sh\n";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel")
      .tmpfs("/var/ostrel")
      .file("/etc/passwd", kPasswd)
      .passable(OSTREL_BINARY_DIR);
  return iso;
}

const std::string kUsageFirst = "usage: rolestat [user] [options]\n \n";
const int kAlice = 10001;

TEST(RolestatProgram, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      bool usage;
      std::string err;
    } cases[] = {
        {{"-h", "-C"}, kAlice, 0, true, ""},
        {{"-g"}, 0, 7, true, ""},
        {{"-t"}, 0, 7, true, "option requires an argument -- 't'\n"},
        {{"--bogus"}, 0, 7, true, "unrecognized option '--bogus'\n"},
        {{"-C", "-h"}, kAlice, 9, false, "Only root may view computer role settings\n"},
        {{"-t", "ls"}, kAlice, 7, false, "Command must include full path to the binary\n"},
        {{"-t", ""}, 0, 7, false, "Command must include full path to the binary\n"},
        {{"bob"}, kAlice, 9, false,
         "Only root may view other user's settings\n"
         "Use rolestat with no username options to view your settings\n"},
        {{"alice", "-v", "bob"}, kAlice, 9, false,
         "Only root may view other user's settings\n"
         "Use rolestat with no username options to view your settings\n"},
        {{"alice", "-v", "alice"}, kAlice, 0, false, ""},
        {{"%s:%n", "-v"}, kAlice, 9, false,
         "Only root may view other user's settings\n"
         "Use rolestat with no username options to view your settings\n"},
        {{}, 4242, 2, false, "Failed to get current user.\n"},
        {{}, 0, 2, false, "Error: idlinkd is unavailable\n"},
        {{"-f", "alice"}, kAlice, 2, false, "Error: idlinkd is unavailable\n"},
    };
    for (const Case& c : cases) {
      programrun::Result r = RunProgram(ROLESTAT, c.args, "", c.uid);
      std::string what;
      for (const std::string& a : c.args) what += "[" + a + "]";
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out.compare(0, kUsageFirst.size(), kUsageFirst) == 0, c.usage) << what << r.out;
      EXPECT_TRUE(r.err.size() >= c.err.size() &&
                  r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
          << what << r.err;
      if (c.err.empty()) {
        EXPECT_EQ(r.err, "") << what;
      }
    }
    programrun::Result v = RunProgram(ROLESTAT, {"-v"}, "", kAlice);
    EXPECT_EQ(v.out, "rolestat (Ostrel 5.7.0-209)\n");
    programrun::Result h = RunProgram(ROLESTAT, {"--help"});
    int lines = 0;
    for (char ch : h.out) lines += ch == '\n';
    EXPECT_EQ(lines, 22);
    EXPECT_NE(h.out.find("\n  --test, -t <command> Test command against current permissions.\n"
                         "  --help, -h           Output this usage statement.\n \n"),
              std::string::npos);
  }));
}

}  // namespace
