// identshow as a set-user-ID root copy run by an ordinary user, on the
// namespace's own passwd and group files.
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

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "alice:x:47302:47302:Alice:/home/alice:/bin/sh\n"
    "1234:x:47303:47999:numeric name:/:/bin/sh\n"
    "bob:x:1234:47302:Bob:/:/bin/sh\n";
const char kGroup[] =
    "root:x:0:\n"
    "nogroup:x:65534:\n"
    "alice:x:47302:\n"
    "devs:x:47400:alice,bob\n"
    "ops:x:47401:alice\n";
const char kCopy[] = "/opt/identshow/identshow";
const char kPlain[] = "/opt/identshow/identshow-plain";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel")
      .tmpfs("/var/ostrel")
      .tmpfs("/opt/identshow")
      .file("/etc/passwd", kPasswd)
      .file("/etc/group", kGroup)
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n")
      .passable(OSTREL_BINARY_DIR);
  return iso;
}

void MakeCopies() {
  for (const char* to : {kCopy, kPlain})
    ASSERT_TRUE(std::filesystem::copy_file(IDENTSHOW, to)) << to;
  ASSERT_EQ(chmod(kCopy, 04755), 0);
  ASSERT_EQ(chmod(kPlain, 0755), 0);
  ASSERT_EQ(chmod("/opt/identshow", 0755), 0);
}

TEST(Identshow, ReportsAsSetUidCopy) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    MakeCopies();
    // Under the sanitizers: the leak checker cannot inspect a process that
    // changed its ids (it is no longer dumpable), so it stays off here.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"alice"}, 0, "uid=47302(alice) gid=47302(alice) groups=47302(alice),47400(devs),47401(ops)\n",
         ""},
        {{"-u", "-n", "alice"}, 0, "alice\n", ""},
        {{"-u", "alice"}, 0, "47302\n", ""},
        {{"-u", "-n"}, 0, "nobody\n", ""},
        {{}, 0, "uid=65534(nobody) gid=65534(nogroup) groups=65534(nogroup)\n", ""},
        {{""}, 0, "uid=65534(nobody) gid=65534(nogroup) groups=65534(nogroup)\n", ""},
        // A name that is also a number is the name; a number is a uid.
        {{"-u", "1234"}, 0, "47303\n", ""},
        {{"-u", "-n", "47302"}, 0, "alice\n", ""},
        // A primary group without a name: its number twice, the status kept.
        {{"1234"}, 0, "uid=47303(1234) gid=47999(47999) groups=47999(47999)\n",
         "cannot find name for group ID 47999\ncannot find name for group ID 47999\n"},
        {{"zed"}, 35, "", "zed: No such user\n"},
        {{"-n"}, 7, "", "The -n option must be accompany by -u option.\n"},
        {{"-g"}, 7, "", "invalid option.\nTry --help option for more information.\n"},
        {{"-h"}, 7, "", "invalid option.\nTry --help option for more information.\n"},
        {{"alice", "bob"}, 7, "", "extra operand bob\n"},
        {{"-a", "--help"}, 0,
         "Usage: identshow [OPTION]... [USERNAME|UID]\nPrint information for USERNAME|UID, or "
         "current user.\n\n  -a              ignore, for compatibility with other versions\n"
         "  -n, --name      print a name instead of a number, for -ugG\n"
         "  -u, --user      print only the effective user ID\n"
         "      --help      display this help and exit\n",
         ""},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(kCopy, c.args, "", 65534);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    // Without the set-user-ID bit nothing is read: not even an option.
    Result r = RunProgram(kPlain, {"-g"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "Error: this command should be setuid root to init groups\n");
    EXPECT_EQ(r.out, "");
  }));
}

}  // namespace
