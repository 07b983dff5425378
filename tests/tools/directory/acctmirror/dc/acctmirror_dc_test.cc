// acctmirror against the daemon program on the test DC and the local
// profiles of zone z1 (fixtures.conf's localuser and localgroup lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

const char kManaged[] = "idlinkd.local.account.manage: true\n";

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class AcctmirrorDc : public DaemonFixture {};

TEST_F(AcctmirrorDc, ManagementOffRefusesReloadAndList) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    Result r = RunProgram(ACCTMIRROR, {"-s"});
    EXPECT_EQ(r.status, 157) << r.err;
    EXPECT_EQ(r.out, "Manage Local Account Feature is disabled\n");
    r = RunProgram(ACCTMIRROR, {"-R"});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err,
              "The local account management is disabled, can't reload local account. Please "
              "enable it first\n");
    EXPECT_EQ(LogCount("Processing request to reload local account"), 0);
    EXPECT_EQ(LogCountWritten("|Local Account Management|2001|user=root", 1, 3000), 1)
        << ReadAll(kLog);
    // A dump is no management action: it works, and records no event.
    r = RunProgram(ACCTMIRROR, {"-d", "group", "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SortedLines(r.out),
              (std::vector<std::string>{"lg-gone:x:40011::removed",
                                        "lg-on:x:40010:lu-on,lu-off:enabled",
                                        "lg-plain:x:40013:lu-plain",
                                        "lg-two:x:40012:lu-odd:unknown"}));
    EXPECT_EQ(LogCount("|Local Account Management|2000|"), 1);  // the -s above
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

TEST_F(AcctmirrorDc, StatusReloadAndLists) {
  InDaemonNamespace(ZoneConf(dc_, kManaged), [] {
    Start();
    Result r = RunProgram(ACCTMIRROR, {"-s"});
    EXPECT_EQ(r.status, 156) << r.err;
    EXPECT_EQ(r.out, "Manage Local Account Feature is enabled\n");
    r = RunProgram(ACCTMIRROR, {"-R", "-f", "-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LogCountWritten("|Local Account Management|2000|user=root|", 2, 3000), 2)
        << ReadAll(kLog);
    EXPECT_EQ(LogCount("|uid=0|-R -f -p"), 1);
    r = RunProgram(ACCTMIRROR, {"-l", "remove", "-g"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lg-gone:x:40011::removed\n");
    r = RunProgram(ACCTMIRROR, {"--list", "visible", "--user"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SortedLines(r.out),
              (std::vector<std::string>{"lu-off:x:40002:40000:Local Off:/home/lu-off:/bin/sh:disabled",
                                        "lu-on:x:40001:40000:Local On:/home/lu-on:/bin/bash:enabled"}));
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

}  // namespace
