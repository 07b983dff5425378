// groupsync as a set-user-ID root copy run by an ordinary user, without a
// daemon: what it answers before it needs one, and its refusal without the
// set-user-ID bit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kCopy[] = "/opt/groupsync/groupsync";
const char kPlain[] = "/opt/groupsync/groupsync-plain";

const char kUsage[] =
    "usage: groupsync [options] [group...]\n"
    "options:\n"
    "  -a, --all            Show all groups available to user\n"
    "  -l, --list           List current groups\n"
    "  -r, --required       Only show required groups\n"
    "  -o, --optional       Only show optional (not required) groups\n"
    "  -n, --number         Display group numbers (gid) instead of name\n"
    "  -m, --samname        Display vaz-name instead of unix group name\n"
    "  -R, --remove         Remove the specified groups from active list\n"
    "  -c, --clear          Clear all groups from active list\n"
    "  -C, --command        Command to be run in a temporary created shell\n"
    "  -E, --exec            Exec command in a temporary created shell\n"
    "                       eg: -C 'ls -l' \n"
    "  -i, --init           Reset to initial (saved) settings\n"
    "  -s, --save           Save settings as default\n"
    "  -q, --quiet          Don't display warnings or new shell message\n"
    "  -v, --version        print version information\n"
    "  -h, --help           print this help information and exit\n"
    "\n";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel")
      .tmpfs("/var/ostrel")
      .tmpfs("/opt/groupsync")
      .file("/etc/ostrel/ostrel.conf", "kset.domain: example.test\nkset.host: h1\n")
      .passable(OSTREL_BINARY_DIR);
  return iso;
}

void MakeCopies() {
  for (const char* to : {kCopy, kPlain})
    ASSERT_TRUE(std::filesystem::copy_file(GROUPSYNC, to)) << to;
  ASSERT_EQ(chmod(kCopy, 04755), 0);
  ASSERT_EQ(chmod(kPlain, 0755), 0);
  ASSERT_EQ(chmod("/opt/groupsync", 0755), 0);
}

TEST(Groupsync, AnswersBeforeTheDaemonIsNeeded) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    MakeCopies();
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    const std::string c256 = "echo " + std::string(251, 'x');
    const std::string c257 = c256 + "x";
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-h"}, 0, kUsage, ""},
        {{"-v"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"-Q"}, 0, std::to_string(sysconf(_SC_NGROUPS_MAX)) + "\n", ""},
        {{"-C", c257}, 7, kUsage,
         "Error: -C (--command) option's argument length can't exceed 256.\n\n"},
        {{"-E", c257, "-h"}, 7, kUsage,
         "Error: -C (--command) option's argument length can't exceed 256.\n\n"},
        {{"-R"}, 7, kUsage, "Error: Please input one or more groups.\n"},
        {{"-x"}, 7, kUsage, ""},
        {{"-C"}, 7, kUsage, ""},
        // A command of the greatest length passes the parse; the daemon is down.
        {{"-C", c256}, 13, "", "groupsync requires idlinkd to be running.\n"},
        {{}, 13, "", "groupsync requires idlinkd to be running.\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(kCopy, c.args, "", 65534);
      std::string what = c.args.empty() ? "(none)" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    // Without the set-user-ID bit nothing else happens, not even -h.
    for (const char* arg : {"-h", "-v", "-a"}) {
      Result r = RunProgram(kPlain, {arg}, "", 65534);
      EXPECT_EQ(r.status, 9) << arg;
      EXPECT_EQ(r.out, "") << arg;
      EXPECT_EQ(r.err, "Error: this command should be setuid root to change groups\n") << arg;
    }
  }));
}

}  // namespace
