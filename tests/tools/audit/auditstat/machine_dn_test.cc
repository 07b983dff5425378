// zolt::GetMachineDn over the client API library's table build: its answer
// and failures, and its client API session closed on every path (a session
// of the table build holds a copy of the table, so each one left open shows
// as allocated memory).
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <string>

#include "auditstat.h"
#include "tests/lib/zolt/quil_child.h"
#include "tools/audit/tool_run.h"
#include "zolt/error_util.h"
#include "zolt/quil_calls.h"
#include "zolt/setting.h"

namespace {

const char kSid[] = "S-1-5-21-1-2-3-1000";
const char kDn[] = "CN=HOST1,CN=Computers,DC=example,DC=test";

// The error text of one call, "" when it answered `kDn`.
std::string Outcome() {
  zolt::clearSettingsMap();
  try {
    std::string dn = zolt::GetMachineDn();
    return dn == kDn ? "" : "answered " + dn;
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(MachineDnChild, DISABLED_AnswersAndFailures) {
  const std::string table = "/var/pellum/quil.table";
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);
  tooltest::WriteText(table, std::string("Computer\tHOST1\t_dn=") + kDn + "\tobjectSid=" + kSid +
                                 "\tpadding=" + std::string(200000, 'x') + "\n");
  struct Case {
    const char* hostsid;  // null: no setting file
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "Cannot open file"},
      {"", "Unable to determine machine's SID"},
      {"S-1-5-21-9-9-9-9", std::string("Unable to find the computer's SID S-1-5-21-9-9-9-9 in Active "
                                       "Directory: ") + zolt::QuilCodeText(36)},
      {kSid, ""},
  };
  const std::string setting = "/var/ostrel/kset.hostsid";
  for (const Case& c : cases) {
    unlink(setting.c_str());
    if (c.hostsid != nullptr) tooltest::WriteText(setting, std::string(c.hostsid) + "\n");
    std::string first = Outcome();
    EXPECT_EQ(first.substr(0, c.error.size()), c.error) << (c.hostsid ? c.hostsid : "no file");
    if (c.error.empty()) {
      EXPECT_EQ(first, "");
    }
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i) Outcome();
    size_t after = mallinfo2().uordblks;
    // Twenty sessions left open would hold 4 MB.
    EXPECT_LT(after > before ? after - before : 0, 1000000u) << (c.hostsid ? c.hostsid : "no file");
  }
}

TEST(MachineDn, ClosesItsSessionOnEveryPath) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("MachineDnChild.DISABLED_AnswersAndFailures", QUIL_LIB,
                           {"/var/pellum", "/var/ostrel", "/etc/pellum"});
}

}  // namespace
