// idrepair -r on a host that is not joined: the report of the change log,
// and the two messages without one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

TEST(IdrepairReport, FromTheChangeLog) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  EXPECT_TRUE(iso.run([] {
    programrun::Result r = programrun::RunProgram(IDREPAIR, {"-r", "-"});
    EXPECT_EQ(r.status, 160);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Error: cannot create report because private log file /etc/ostrel/idrepair.log "
              "could not be opened for reading.\n");
    std::ofstream("/etc/ostrel/idrepair.log")
        << "domain:example.test\n!Mon Dec 28 08:00:00 2026\n/t/a:1:2:1001:1001:10001:10000\n"
        << "=alice:1001:1001:10001:10000\n";
    r = programrun::RunProgram(IDREPAIR, {"-r", "-"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "idrepair report - domain example.test\n"
              "Date: Mon Dec 28 08:00:00 2026\n"
              "Orig UID    New UID     Orig GID    New GID     File\n"
              "----------  ----------  ----------  ----------  ----------\n"
              "1001        10001       1001        10000       /t/a\n"
              "Passwd Update(alice) uid/gid (1001,1001) changed to (10001,10000)\n");
    r = programrun::RunProgram(IDREPAIR, {"-r", "-", "-R"});
    EXPECT_EQ(r.status, 160);
    r = programrun::RunProgram(IDREPAIR, {"-U", "-C"});
    EXPECT_EQ(r.status, 7);
    // A commit needs root, then a joined host.
    r = programrun::RunProgram(IDREPAIR, {"-c", "/no/such/dir"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    r = programrun::RunProgram(IDREPAIR, {"-c", "/no/such/dir"});
    EXPECT_EQ(r.status, 10) << r.err;
    // An undo needs root, unless it only shows its plan (-F).
    r = programrun::RunProgram(IDREPAIR, {"-U"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "Error: this command should be run by root to change ids\n");
    // It passes that check; the log is root's to append to.
    r = programrun::RunProgram(IDREPAIR, {"-U", "-F"}, "", 65534);
    EXPECT_EQ(r.status, 161) << r.err;
    EXPECT_EQ(r.err, "Error: cannot open private log file /etc/ostrel/idrepair.log  for writing.\n");
    r = programrun::RunProgram(IDREPAIR, {"-U", "-F"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "chown(/t/a,1001,1001)\n0 file(s) changed\n");
    unlink("/etc/ostrel/idrepair.log");
    r = programrun::RunProgram(IDREPAIR, {"-U"});
    EXPECT_EQ(r.status, 159);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "Error: cannot undo changes because private log file /etc/ostrel/idrepair.log "
              "could not be opened for reading.\n");
  }));
}

}  // namespace
