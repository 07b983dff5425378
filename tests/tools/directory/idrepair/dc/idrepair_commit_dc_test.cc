// The program's commit, report and undo runs against the daemon on the test
// DC: local alice (1001) is the zone's alice (10001, primary group 10000),
// local zed (the zone has a carol of its own) holds bob's uid 10002 and moves to a new id, the group
// unixusers (1001) is the zone's (10000). The trees walked lie in a private
// tmpfs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/idrepair/tree_files.h"

namespace {

using namespace daemonrun;
using treefiles::Ids;
using treefiles::IdsOf;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
    "\n"
    "# local accounts above\n"
    "zed:x:10002:1001:Zed:/home/zed:/bin/sh\n";
const char kGroup[] = "root:x:0:\nunixusers:x:1001:zed\n";
const char kLogPath[] = "/etc/ostrel/idrepair.log";


void MakeFile(const std::string& path, unsigned uid, unsigned gid, mode_t mode = 0644) {
  std::ofstream(path) << "x";
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class IdrepairCommitDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body, const char* passwd = kPasswd,
              const char* group = kGroup) {
    InDaemonNamespace(ZoneConf(dc_, "idrepair.preserve.execution.bits: true\n"), [&] {
      Start();
      body();
    }, [&](harness::Isolated& iso) {
      iso.file("/etc/passwd", passwd).file("/etc/group", group).tmpfs("/tmp")
          .passable(OSTREL_BINARY_DIR);
    });
  }
};

// Two runs (files of /tmp/T, then files and accounts with /tmp/T2), the
// report, and two undos that each step back one run.
TEST_F(IdrepairCommitDc, CommitReportAndUndoRunByRun) {
  InHost([] {
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    ASSERT_EQ(mkdir("/tmp/T", 0755), 0);
    MakeFile("/tmp/T/a", 1001, 1001);
    MakeFile("/tmp/T/c", 10002, 1001);
    MakeFile("/tmp/T/s", 1001, 1001, 04755);
    ASSERT_EQ(link("/tmp/T/a", "/tmp/T/a2"), 0);
    ASSERT_EQ(symlink("c", "/tmp/T/ln"), 0);
    ASSERT_EQ(lchown("/tmp/T/ln", 1001, 1001), 0);
    ASSERT_EQ(mkdir("/tmp/T2", 0755), 0);
    MakeFile("/tmp/T2/t", 1001, 1001);

    programrun::Result r = programrun::RunProgram(IDREPAIR, {"/tmp/T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10002(zed)                      10002(bob)              Assign new ID   "
                         "50002"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(1001, 1001));

    r = programrun::RunProgram(IDREPAIR, {"-c", "/tmp/T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 file(s) changed\n");
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/T/c"), Ids(50002, 10000));
    EXPECT_EQ(IdsOf("/tmp/T/s"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/T/ln"), Ids(10001, 10000));
    struct stat st;
    ASSERT_EQ(stat("/tmp/T/s", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);  // -c leaves the accounts
    std::string log = ReadAll(kLogPath);
    EXPECT_EQ(log.compare(0, 7, "domain:"), 0) << log;
    // One of the two names of a is the change, the other a link record.
    size_t link = log.find("\n+/tmp/T/a");
    EXPECT_NE(link, std::string::npos) << log;
    EXPECT_EQ(log.find("\n+/tmp/T/a", link + 1), std::string::npos) << log;

    r = programrun::RunProgram(IDREPAIR, {"-C", "/tmp/T2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 file(s) changed\n");
    EXPECT_EQ(IdsOf("/tmp/T2/t"), Ids(10001, 10000));
    EXPECT_EQ(ReadAll("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/bash\n"
              "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n"
              "\n"
              "# local accounts above\n"
              "zed:x:50002:10000:Zed:/home/zed:/bin/sh\n");
    EXPECT_EQ(ReadAll("/etc/group"), "root:x:0:\nunixusers:x:10000:zed\n");

    r = programrun::RunProgram(IDREPAIR, {"-r", "-"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1001        10001       1001        10000       /tmp/T/a\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1001        10001       1001        10000       /tmp/T/a2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Passwd Update(alice) uid/gid (1001,1001) changed to (10001,10000)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Group Update(unixusers) gid (1001) changed to (10000)\n"),
              std::string::npos)
        << r.out;

    // The last run: /tmp/T2 and the accounts (the two runs most likely
    // share their timestamp's text).
    r = programrun::RunProgram(IDREPAIR, {"-U"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 file(s) changed\n");
    EXPECT_EQ(IdsOf("/tmp/T2/t"), Ids(1001, 1001));
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(10001, 10000));
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
    EXPECT_EQ(ReadAll("/etc/group"), kGroup);
    log = ReadAll(kLogPath);
    EXPECT_NE(log.find("\n#alice:"), std::string::npos) << log;  // "=" marked "#"
    EXPECT_NE(log.find("\n#tmp/T2/t:"), std::string::npos) << log;

    // The run before: /tmp/T.
    r = programrun::RunProgram(IDREPAIR, {"-U"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 file(s) changed\n");
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(1001, 1001));
    EXPECT_EQ(IdsOf("/tmp/T/c"), Ids(10002, 1001));
    EXPECT_EQ(IdsOf("/tmp/T/ln"), Ids(1001, 1001));
    ASSERT_EQ(stat("/tmp/T/s", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);

    // Nothing left: the count line, 0.
    r = programrun::RunProgram(IDREPAIR, {"-U"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 file(s) changed\n");
  });
}

TEST_F(IdrepairCommitDc, LogOfAnotherDomainStopsTheCommit) {
  InHost([] {
    ASSERT_EQ(mkdir("/tmp/T", 0755), 0);
    MakeFile("/tmp/T/a", 1001, 1001);
    const std::string old = "domain:other.example\n!Mon Dec 28 08:00:00 2026\n";
    std::ofstream(kLogPath) << old;
    programrun::Result r = programrun::RunProgram(IDREPAIR, {"-C", "/tmp/T"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("Error: previous log was from domain other.example, current domain is "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  use --restart option to ignore previous log\n"), std::string::npos);
    EXPECT_EQ(ReadAll(kLogPath), old);
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(1001, 1001));
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
    // -R starts a new log over it.
    r = programrun::RunProgram(IDREPAIR, {"-c", "-R", "/tmp/T"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(10001, 10000));
    EXPECT_EQ(ReadAll(kLogPath).find("domain:other.example"), std::string::npos);
  });
}

// Directory arguments: one named twice is walked once, a missing one is
// skipped with a warning; -F prints the plan and changes nothing.
TEST_F(IdrepairCommitDc, ArgumentsAndPreview) {
  InHost([] {
    ASSERT_EQ(mkdir("/tmp/T", 0755), 0);
    MakeFile("/tmp/T/a", 1001, 1001);
    programrun::Result r =
        programrun::RunProgram(IDREPAIR, {"-C", "-F", "-S", "/tmp/T", "/tmp/none", "/tmp/T/."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "chown /tmp/T/a [1001/1001] -> [10001/10000]\n0 file(s) changed\n");
    EXPECT_NE(r.err.find("Warning: skipping /tmp/none: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Skipping Already Visited (Top) Dir: /tmp/T\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(IdsOf("/tmp/T/a"), Ids(1001, 1001));
    EXPECT_EQ(ReadAll("/etc/passwd"), kPasswd);
    EXPECT_EQ(ReadAll("/etc/group"), kGroup);
  });
}

// A host whose ids all agree with the zone: nothing to walk.
TEST_F(IdrepairCommitDc, NothingToChange) {
  const char passwd[] = "root:x:0:0:root:/root:/bin/bash\nalice:x:10001:10000:A:/:/bin/sh\n";
  const char group[] = "root:x:0:\nunixusers:x:10000:\n";
  InHost([] {
    programrun::Result r = programrun::RunProgram(IDREPAIR, {"-C", "/tmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No user-id or group-id conflicts were found, change nothing.\n"
                     "0 file(s) changed\n");
    r = programrun::RunProgram(IDREPAIR, {"-V", "/tmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No user-id conflicts were found.\n\nNo group-id conflicts were found.\n\n");
  }, passwd, group);
}

}  // namespace
