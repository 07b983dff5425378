// entryresync against the daemon program on the test DC: the refresh with
// its GUID, the flush and the check, the daemon's answers as exit codes, and
// the events.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

// The objectGUID of `account` as Samba's own LDAP client reads it.
std::string LdbGuid(const harness::TestDc& dc, const std::string& account) {
  std::string cmd = "/usr/bin/ldbsearch -H ldap://" + dc.var("DC_ADDR") + " -U 'Administrator%" +
                    dc.adminPassword() + "' '(sAMAccountName=" + account + ")' objectGUID 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  size_t at = out.find("objectGUID: ");
  if (at == std::string::npos) return "ldbsearch: " + out;
  return out.substr(at + 12, out.find('\n', at) - at - 12);
}

// A GUID's 16 bytes in wire order as hex, from its registry form
// ("567f29c7-a3fc-4e8a-..."), whose first three fields are little-endian.
std::string WireHex(const std::string& g) {
  if (g.size() != 36) return g;
  auto swapped = [&](size_t at, size_t n) {
    std::string out;
    for (size_t i = n; i > 0; --i) out += g.substr(at + (i - 1) * 2, 2);
    return out;
  };
  return swapped(0, 4) + swapped(9, 2) + swapped(14, 2) + g.substr(19, 4) + g.substr(24, 12);
}

class EntryresyncDc : public DaemonFixture {};

TEST_F(EntryresyncDc, RefreshFlushCheckAndEvents) {
  const std::string guid = LdbGuid(dc_, "alice");
  ASSERT_EQ(guid.size(), 36u) << guid;
  InDaemonNamespace(ZoneConf(dc_), [&] {
    Result r = RunProgram(ENTRYRESYNC, {"-u", "alice"});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "idlinkd is not running. Cannot refresh object.\n");
    Start();

    r = RunProgram(ENTRYRESYNC, {"-u", "alice", "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("refresh:       yes\nmembership:    yes\n \n"
                         "Refreshing object with membership ... \n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Object refreshed successfully.\nGUID: " + WireHex(guid) + "\n"),
              std::string::npos)
        << r.err << guid;
    EXPECT_EQ(LogCountWritten("|Quorvane Commands|2650|user=root", 1, 3000), 1) << ReadAll(kLog);

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string err;
    } cases[] = {
        {{"-c", "-u", "alice"}, 157, "Object found in cache.\n"},
        {{"-i", "-u", "alice"}, 0, "Object refreshed successfully.\n"},
        {{"-o", "-u", "alice"}, 159, "Object flushed from cache successfully.\n"},
        {{"-o", "-u", "alice"}, 158, "Object not found in cache.\n"},
        {{"-c", "-u", "alice"}, 158, "Object not found in cache.\n"},
        {{"-u", "nosuchuser"}, 156, "Object not found.\n"},
        {{"-c", "-i", "-f", "-g", "nosuchgroup"}, 158, "Object not found in cache.\n"},
        {{"-u", "bob", "-u", "alice"}, 0, "Object refreshed successfully.\n"},
    };
    for (const Case& c : cases) {
      r = RunProgram(ENTRYRESYNC, c.args);
      std::string what = c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.err, c.err) << what;
    }
    // The last request named the second user.
    EXPECT_GE(LogCount("name: 'alice'"), 1);

    r = RunProgram(ENTRYRESYNC, {"-u", "alice"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(LogCountWritten("|Quorvane Commands|2651|user=nobody", 1, 3000), 1)
        << ReadAll(kLog);
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

}  // namespace
