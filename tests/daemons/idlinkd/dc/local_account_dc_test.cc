// The local-account control requests of the daemon program against the
// local profiles of zone z1 on the test domain controller (fixtures.conf's
// localuser and localgroup lines): the management status, reloads, the
// managed profiles by list type and category, and the dump of every profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "platform/libmirx/pn.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;
using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;
using harness::Mirx2Request;
typedef Mirx2Item I;

constexpr MsgType kStatus = 111, kReload = 112, kList = 113, kDump = 114;

const char kOn[] = "lu-on:x:40001:40000:Local On:/home/lu-on:/bin/bash";
const char kOff[] = "lu-off:x:40002:40000:Local Off:/home/lu-off:/bin/sh";
const char kGone[] = "lu-gone:x:40003:40000:Local Gone:/home/lu-gone:/bin/bash";
const char kPlain[] = "lu-plain:x:40004:40000:Local Plain:/home/lu-plain:/bin/bash";
const char kOdd[] = "lu-odd:x:40005:40000:Local Odd:/home/lu-odd:/bin/bash";

std::string S(const char* line, const char* suffix) { return std::string(line) + suffix; }

// The status and the entries of a list or dump reply (entries of one state
// come in no defined order: tests compare them sorted, and the order of the
// states with StateRuns).
struct Listing {
  int32_t status = -1;
  std::vector<std::string> entries;
  bool ok = false;
};

Listing Read(const Mirx2Outcome& out) {
  Listing l;
  if (out.kind != Mirx2Outcome::kReply || out.items.empty() ||
      out.items[0].kind != Mirx2Item::kInt32) {
    return l;
  }
  l.status = static_cast<int32_t>(out.items[0].number);
  if (l.status != 0) {
    l.ok = out.items.size() == 1;
    return l;
  }
  if (out.items.size() != 2 || out.items[1].kind != Mirx2Item::kStringSet) return l;
  for (const I::Text& t : out.items[1].entries) l.entries.push_back(t.value_or("(null)"));
  l.ok = true;
  return l;
}

// The entries' suffixes in reply order, one per run of equal suffixes.
std::vector<std::string> StateRuns(const std::vector<std::string>& entries) {
  std::vector<std::string> runs;
  for (const std::string& e : entries) {
    std::string suffix = e.substr(e.rfind(':'));
    if (runs.empty() || runs.back() != suffix) runs.push_back(suffix);
  }
  return runs;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class LocalAccountDc : public DaemonFixture {};

TEST_F(LocalAccountDc, ListsTheManagedProfilesByTypeAndCategory) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    struct Case {
      const char* type;
      const char* category;
      std::vector<std::string> entries;  // sorted
      std::vector<std::string> runs;     // the states in reply order
    } cases[] = {
        {"all", "user", {S(kGone, ":removed"), S(kOff, ":disabled"), S(kOn, ":enabled")},
         {":enabled", ":disabled", ":removed"}},
        {"visible", "user", {S(kOff, ":disabled"), S(kOn, ":enabled")}, {":enabled", ":disabled"}},
        {"remove", "user", {S(kGone, ":removed")}, {":removed"}},
        {"all", "group", {"lg-gone:x:40011::removed", "lg-on:x:40010:lu-on,lu-off:enabled"},
         {":enabled", ":removed"}},
        {"visible", "group", {"lg-on:x:40010:lu-on,lu-off:enabled"}, {":enabled"}},
        {"remove", "group", {"lg-gone:x:40011::removed"}, {":removed"}},
    };
    for (const Case& c : cases) {
      Listing l = Read(Mirx2Request(kSocket2, kList, {I::String(c.type), I::String(c.category)}));
      ASSERT_TRUE(l.ok) << c.type << " " << c.category << ReadAll(kLog);
      EXPECT_EQ(0, l.status) << c.type << " " << c.category;
      EXPECT_EQ(c.entries, Sorted(l.entries)) << c.type << " " << c.category;
      EXPECT_EQ(c.runs, StateRuns(l.entries)) << c.type << " " << c.category;
    }
    // The GECOS with a colon cannot stand in a passwd line: never listed.
    EXPECT_NE(std::string::npos, ReadAll(kLog).find("lu-bad,CN=LocalUsers")) << ReadAll(kLog);
  });
}

TEST_F(LocalAccountDc, DumpGivesEveryProfileWithItsStateOrNone) {
  InDaemonNamespace(ZoneConf(dc_), [] {
    Start();
    Listing users = Read(Mirx2Request(kSocket2, kDump, {I::String("user")}));
    ASSERT_TRUE(users.ok) << ReadAll(kLog);
    EXPECT_EQ(0, users.status);
    EXPECT_EQ(Sorted({S(kGone, ":removed"), S(kOdd, ":unknown"), S(kOff, ":disabled"),
                      S(kOn, ":enabled"), kPlain}),
              Sorted(users.entries));
    Listing groups = Read(Mirx2Request(kSocket2, kDump, {I::String("group")}));
    ASSERT_TRUE(groups.ok);
    EXPECT_EQ(0, groups.status);
    // Code 2 is no group state: unknown.
    EXPECT_EQ(Sorted({"lg-gone:x:40011::removed", "lg-on:x:40010:lu-on,lu-off:enabled",
                      "lg-plain:x:40013:lu-plain", "lg-two:x:40012:lu-odd:unknown"}),
              Sorted(groups.entries));
  });
}

TEST_F(LocalAccountDc, BadRequestsAndOtherPeersGetTheirStatus) {
  InDaemonNamespace(ZoneConf(dc_, std::string(torvic::PN::IDLINKD_LOCAL_ACCOUNT_MANAGE) + ": true\n"),
                    [] {
    Start();
    struct Case {
      MsgType type;
      Mirx2Items items;
      int32_t status;
    } cases[] = {
        {kList, {I::String("Visible"), I::String("user")}, 3},  // compared exactly
        {kList, {I::String("all"), I::String("users")}, 3},
        {kList, {I::String("all")}, 3},  // the category is missing
        {kDump, {I::String("User")}, 3},
        {kDump, {}, 3},
        {kReload, {I::Bool(true)}, 3},
        {kReload, {I::Bool(true), I::Bool(true)}, 0},
        {kReload, {I::Bool(false), I::Bool(true)}, 0},
        {kReload, {I::Bool(true), I::Bool(false)}, 0},
    };
    for (const Case& c : cases) {
      Mirx2Outcome out = Mirx2Request(kSocket2, c.type, c.items);
      ASSERT_EQ(Mirx2Outcome::kReply, out.kind) << c.type << out;
      ASSERT_FALSE(out.items.empty()) << c.type;
      EXPECT_EQ(I::Int32(c.status), out.items[0]) << c.type << " " << c.items.size();
    }
    EXPECT_EQ(1, LogCountWritten("Failed to reload local account: "));

    // Another peer gets 2 for each root-only request, before anything is
    // read, and the setting from the status request.
    for (MsgType type : {kReload, kList, kDump}) {
      Mirx2Outcome out = harness::AsUid(65534, 65534, [type] {
        return Mirx2Request(kSocket2, type, {I::String("all"), I::String("user")});
      });
      EXPECT_EQ(Mirx2Items{I::Int32(2)}, out.items) << type << out;
    }
    Mirx2Outcome status =
        harness::AsUid(65534, 65534, [] { return Mirx2Request(kSocket2, kStatus); });
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, status.items) << status;
    EXPECT_EQ(4, LogCountWritten("Finished processing request to reload local account: ", 4));
  });
}

TEST_F(LocalAccountDc, WithoutAZoneThereIsNothingToListAndManagementIsOff) {
  InDaemonNamespace("", [] {
    Start();
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Mirx2Request(kSocket2, kStatus).items);
    for (const char* category : {"user", "group"}) {
      Listing l = Read(Mirx2Request(kSocket2, kDump, {I::String(category)}));
      ASSERT_TRUE(l.ok) << ReadAll(kLog);
      EXPECT_EQ(0, l.status);
      EXPECT_TRUE(l.entries.empty()) << l.entries.front();
    }
  });
}

}  // namespace
