// acctprune against the daemon program on the test DC: local alice and the
// group unixusers duplicate directory accounts with other ids, zed is
// local only, and a local uid-0 account and gid-0 group carry directory
// names; userdel and groupdel act on the namespace's private /etc.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::RunProgram;

// The local alice has a uid no other test runs processes as: userdel refuses
// a user with a running process, and the namespace shares the machine's.
const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:47301:1001:Alice:/home/alice:/bin/sh\n"
    "zed:x:10002:1001:Zed:/home/zed:/bin/sh\n"
    "bob:x:0:0:local superuser:/root:/bin/sh\n";
const char kShadow[] = "root:*:19000:0:99999:7:::\nalice:*:19000:0:99999:7:::\n";
const char kGroup[] = "root:x:0:\nunixusers:x:1001:zed\nadmins:x:0:\n";

class AcctpruneDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), [&] {
      Start();
      body();
    }, [](harness::Isolated& iso) {
      iso.file("/etc/passwd", kPasswd)
          .file("/etc/shadow", kShadow, 0640)
          .file("/etc/group", kGroup)
          .file("/etc/gshadow", "root:*::\nunixusers:!::zed\nadmins:!::\n", 0640)
          .passable(OSTREL_BINARY_DIR);
    });
  }
};

const char kAliceLine[] = "alice:uid(47301):gid(1001):ADuid(10001):ADgid(10000) Conflicted with AD";

TEST_F(AcctpruneDc, ListsDuplicatesAndChangesNothing) {
  InHost([] {
    programrun::Result r = RunProgram(ACCTPRUNE, {}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 local user(s) that are duplicated with AD users:\n  " +
                         std::string(kAliceLine) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 local user(s) that are duplicated but in ignore list:\n"
                         "  bob:uid(0):gid(0):ADuid(10002):ADgid(10000) Conflicted with AD\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("zed:uid"), std::string::npos);
    EXPECT_NE(r.out.find("  unixusers:gid(1001):ADgid(10000) Conflicted with AD\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  0 duplicated local user(s) deleted\n"), std::string::npos);
    EXPECT_NE(r.out.find("Note:   If the program is run on a NIS master server"), std::string::npos);
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
  });
}

TEST_F(AcctpruneDc, PromptAnswers) {
  InHost([] {
    // End of input at the prompt keeps the account.
    programrun::Result r = RunProgram(ACCTPRUNE, {"-c"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  Delete local user alice ? (Yes/No) \n  Local user alice is not deleted\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
    // An unknown word asks again; "YES" deletes; "n" keeps the group.
    r = RunProgram(ACCTPRUNE, {"-i"}, "maybe YES n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    size_t first = r.out.find("  Delete local user alice ? (Yes/No) \n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Delete local user alice ? (Yes/No) \n", first + 1), std::string::npos);
    EXPECT_NE(r.out.find("executing command (/usr/sbin/userdel alice )...\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Local user alice is deleted\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("  Local group unixusers is not deleted\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll("/etc/passwd").find("alice:"), std::string::npos);
    EXPECT_NE(ReadAll("/etc/passwd").find("bob:x:0:0:"), std::string::npos);
  });
}

TEST_F(AcctpruneDc, ForceDeletesButNeverTheSuperUser) {
  InHost([] {
    programrun::Result r = RunProgram(ACCTPRUNE, {"-f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("? (Yes/No)"), std::string::npos);
    EXPECT_NE(r.out.find("  1 duplicated local user(s) deleted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1 duplicated local user(s) in ignore list\n"), std::string::npos);
    std::string passwd = ReadAll("/etc/passwd");
    EXPECT_EQ(passwd.find("alice:"), std::string::npos);
    EXPECT_NE(passwd.find("bob:x:0:0:"), std::string::npos);
    EXPECT_NE(passwd.find("zed:"), std::string::npos);
    // groupdel refuses zed's primary group: counted, reported, run goes on.
    EXPECT_NE(r.err.find("Fail in deleting local group unixusers\n\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("  1 error(s) found when removing a local group\n"), std::string::npos);
    EXPECT_NE(ReadAll("/etc/group").find("unixusers:x:1001:"), std::string::npos);
    EXPECT_NE(ReadAll("/etc/group").find("admins:x:0:"), std::string::npos);
    EXPECT_NE(r.out.find("  admins:gid(0):ADgid(10200) Conflicted with AD\n"), std::string::npos);
  });
}

}  // namespace
