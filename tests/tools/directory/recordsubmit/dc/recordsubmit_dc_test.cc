// recordsubmit's events as the daemon program on the test DC records them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

class RecordsubmitDc : public DaemonFixture {};

TEST_F(RecordsubmitDc, EventsNameTheRunAsUserElseTheCaller) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    setenv("ROLERUN_USER", "alice", 1);
    const std::string content(444, 'k');
    Result r = RunProgram(RECORDSUBMIT, {"-t", "tkt_id", "-i", content});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The daemon's log line of the event (cut to the log's line length).
    EXPECT_EQ(LogCountWritten("|rolerun|2|user=alice(", 1, 3000), 1) << ReadAll(kLog);
    EXPECT_EQ(LogCount("|uid=0|" + content.substr(0, 100)), 1);

    unsetenv("ROLERUN_USER");
    r = RunProgram(RECORDSUBMIT, {"--type", "tkt_id", "--info", "second"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Using run-as user name for audit trail\n");
    EXPECT_EQ(LogCountWritten("|rolerun|2|user=root|", 1, 3000), 1) << ReadAll(kLog);
    EXPECT_EQ(LogCount("|uid=0|second"), 1);
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

}  // namespace
