// idrepair -r on a host that is not joined: the report of the change log,
// and the two messages without one.
#include <gtest/gtest.h>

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
  }));
}

}  // namespace
