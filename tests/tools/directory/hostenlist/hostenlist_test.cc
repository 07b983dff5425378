// hostenlist's refusals of bad input: each ends before anything is
// contacted or written, with its code and message.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/syslog_catcher.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

const std::string kUsageStart = "usage: hostenlist [options] domain\noptions:\n";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp").privateDevices().passable(OSTREL_BINARY_DIR);
  iso.hostname("badinput01");
  // Nothing answers for the test domain here: a case that went on would
  // fail with a DNS code, not its own.
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  return iso;
}

TEST(Hostenlist, BadInput) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string err;  // expected at the start of standard error
      bool usage;
    } cases[] = {
        {{}, 7, "Error: domain name required.\n", true},
        {{"-w", "a.test", "b.test"}, 7, "Error: too many non-option arguments.\n", true},
        {{"-x", "-V", "-w", "a.test"}, 7, "", true},
        {{"-r", "spn,", "-S", "a.test"}, 7, "", true},
        {{"-r", "spn,bogus", "-S", "a.test"}, 7, "", true},
        {{"-w", "-z", "x", "a.test"}, 7, "Error: cannot specify a zone when using Zonefree.\n", true},
        {{"-O", "-w", "a.test"}, 7,
         "Error: option --forceDeleteExistingComputerZone should be used in conjunction with "
         "--createComputerZone.\n",
         true},
        {{"-w", "admin@a.test"}, 7, "Error: domain name contains @ character\n", true},
        {{"a.test"}, 7, "Error: please provide the zone name with the -z option or use option -w or -S.\n",
         true},
        {{"-P", "-w", "a.test"}, 7,
         "You must specify the computer's name, using --name option, that you want to precreate.\n", true},
        {{"-r", "spn", "-w", "a.test"}, 7, "Error: option -r can only be used with the -S option.\n", true},
        {{"-w", "-m", "a.test"}, 7,
         "Error: cannot specify compatible option when joining computer for \"Zonefree\".\n\n", true},
        {{"-u", "-p", "-w", "a.test"}, 7, "", true},
        // Names: 29 after the name checks.
        {{"-w", "-n", "bad*name", "-u", "u", "-p", "x", "a.test"}, 29, "The computer name bad*name is not valid.", false},
        {{"-w", "-n", "12345", "-u", "u", "-p", "x", "a.test"}, 29, "The computer name 12345 is not valid.", false},
        {{"-w", "-n", "localhost", "-u", "u", "-p", "x", "a.test"}, 29,
         "Error: computer name should not be localhost", false},
        {{"-w", "-n", "host1", "-N", "abcdefghijklmnopqrst", "-u", "u", "-p", "x", "a.test"}, 29,
         "Error: Pre-Windows 2000 computer name must be 19 characters or less.\n", false},
        {{"-w", "-n", "host1", "-u", "abcdefghijklmnopqrst$", "-p", "x", "a.test"}, 29,
         "Error: VAZ name of computer account must be 20 characters or less (including the ending $)\n", false},
    };
    for (const Case& c : cases) {
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      programrun::Result r = RunProgram(HOSTENLIST, c.args);
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
      EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << what << "\n" << r.err;
      EXPECT_EQ(r.out.compare(0, kUsageStart.size(), kUsageStart) == 0, c.usage) << what << r.out;
    }
    // None of them began a join or wrote a setting.
    EXPECT_NE(access("/var/ostrel/QHN_HOSTENLIST_IN_PROGRESS", F_OK), 0);
    EXPECT_NE(access("/var/ostrel/kset.domain", F_OK), 0);
    // A 20-character account name is not refused for its length.
    programrun::Result ok =
        RunProgram(HOSTENLIST, {"-w", "-y", "-n", "host1", "-u", "abcdefghijklmnopqrs$", "-p", "x", "a.test"});
    EXPECT_EQ(ok.err.find("VAZ name"), std::string::npos) << ok.err;
    EXPECT_EQ(ok.status, 18) << ok.err;
  }));
}

TEST(Hostenlist, VersionAndHelpEndAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    programrun::Result v = RunProgram(HOSTENLIST, {"-v", "--nosuch"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Ostrel 5.7.0-209\n");
    programrun::Result h = RunProgram(HOSTENLIST, {"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("\n                           must be 19 characters or less\n"), std::string::npos);
    EXPECT_NE(h.out.find("  -h, --help               print this help information and exit.\n"), std::string::npos);
  }));
}

TEST(Hostenlist, NonRootJoinIsRefusedAndAudited) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    harness::SyslogCatcher log;
    programrun::Result r = RunProgram(HOSTENLIST, {"-w", "a.test"}, "", 65534);
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.err, "Error: hostenlist without precreate may only be run by root.\n");
    EXPECT_TRUE(log.saw("|2101|", 2000));
    EXPECT_TRUE(log.saw("Root privilege is required for the operation", 2000));
  }));
}

TEST(Hostenlist, PrestagedCacheWithALinkIsRefusedAndNothingCopied) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Host();
  iso.file("/tmp/stage/gc.cache", "gc\n").file("/tmp/secret", "secret\n", 0600);
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(symlink("/tmp/secret", "/tmp/stage/dc.cache"), 0);
    programrun::Result r = RunProgram(HOSTENLIST, {"-w", "-E", "/tmp/stage", "a.test"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("The following file does not meet requirements:\n  /tmp/stage/dc.cache\n"), std::string::npos) << r.err;
    EXPECT_NE(access("/var/ostrel/dc.cache", F_OK), 0);
    EXPECT_NE(access("/var/ostrel/gc.cache", F_OK), 0);
  }));
}

}  // namespace
