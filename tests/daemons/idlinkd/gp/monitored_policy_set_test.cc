// A monitored policy set: its schedule and back-off, the values group
// policy controls in the daemon (from loaded policy and from the applied
// tree, held to their ranges), its report and its identity.
#include "daemons/idlinkd/gp/monitored_policy_set.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::GP::MonitoredPolicySet;

const char kSystemKey[] = "Software\\Policies\\Microsoft\\Windows\\System";

MonitoredPolicySet Set(const std::string& type, bool foreign = false) {
  return MonitoredPolicySet(torvic::Guid::generate(), torvic::SID::fromMSString("S-1-5-21-1-2-3-1000"),
                            "gphost", type, "FILE:/tmp/none", foreign);
}

class MonitoredPolicySetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
  }
  void TearDown() override { zolt::SetClock(nullptr); }
  time_t now_ = 1700000000;
};

TEST_F(MonitoredPolicySetTest, ScheduleFollowsRateAndOffset) {
  struct Case {
    uint32_t rate, offset;
    int64_t low, high;
  } cases[] = {
      {90, 30, 5400, 7200},
      {90, 0, 5400, 5400},
      {0, 30, 7, 7},
      {5, 30, 300, 2100},
      // 0xFFFFFFFF minutes of offset: held to a day, never a zero divisor.
      {5, 0xFFFFFFFFu, 300, 300 + 1440 * 60},
  };
  for (const Case& c : cases) {
    MonitoredPolicySet set = Set(torvic::GP::MACHINE);
    EXPECT_EQ(0, set.getNextUpdate());
    set.values().add(gptest::Value(kSystemKey, "GroupPolicyRefreshTime", 4, gptest::Le32(c.rate)));
    set.values().add(
        gptest::Value(kSystemKey, "GroupPolicyRefreshTimeOffset", 4, gptest::Le32(c.offset)));
    set.updateGPControlledValues(false);
    for (unsigned seed = 1; seed <= 40; ++seed) {
      srand(seed);
      set.setLastUpdate();
      set.scheduleNextUpdate();
      const int64_t delay = set.getNextUpdate() - set.lastUpdate();
      EXPECT_EQ(now_, set.lastUpdate());
      EXPECT_GE(delay, c.low) << c.rate << "/" << c.offset;
      EXPECT_LE(delay, c.high) << c.rate << "/" << c.offset;
      if (c.rate != 0) {
        EXPECT_EQ(0, delay % 60);
      }
    }
  }
}

TEST_F(MonitoredPolicySetTest, BackoffDoublesToAnHourAndANormalUpdateResetsIt) {
  MonitoredPolicySet set = Set(torvic::GP::USER);
  const int64_t want[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (int64_t w : want) {
    now_ += 1000;
    set.backoffUpdate(false);
    EXPECT_EQ(w, set.backoffTime());
    EXPECT_EQ(now_ + w, set.getNextUpdate());
  }
  set.setLastUpdate();
  set.scheduleNextUpdate();
  EXPECT_EQ(0, set.backoffTime());
  now_ += 10;
  set.backoffUpdate(false);
  EXPECT_EQ(30, set.backoffTime());
}

TEST_F(MonitoredPolicySetTest, ControlledValuesFromLoadedPolicy) {
  struct Case {
    const char* what;
    std::string type;
    bool foreign;
    std::vector<std::pair<const char*, uint32_t>> values;
    int64_t rate, offset;
    bool deny;
    int loopback;
  } cases[] = {
      {"nothing set", torvic::GP::MACHINE, false, {}, 90, 30, false, 0},
      {"all set", torvic::GP::MACHINE, false,
       {{"GroupPolicyRefreshTime", 5}, {"GroupPolicyRefreshTimeOffset", 0},
        {"DenyRsopToInteractiveUser", 1}, {"UserPolicyMode", 2}},
       5, 0, true, 2},
      {"huge values are held", torvic::GP::MACHINE, false,
       {{"GroupPolicyRefreshTime", 0xFFFFFFFFu}, {"GroupPolicyRefreshTimeOffset", 0xFFFFFFFFu}},
       64800, 1440, false, 0},
      {"a user never takes the mode", torvic::GP::USER, false, {{"UserPolicyMode", 1}}, 90, 30,
       false, 0},
      {"a foreign user keeps 3", torvic::GP::USER, true, {{"UserPolicyMode", 1}}, 90, 30, false,
       3},
  };
  for (const Case& c : cases) {
    MonitoredPolicySet set = Set(c.type, c.foreign);
    for (const auto& v : c.values)
      set.values().add(gptest::Value(kSystemKey, v.first, 4, gptest::Le32(v.second)));
    set.updateGPControlledValues(false);
    EXPECT_EQ(c.rate, set.refreshRate()) << c.what;
    EXPECT_EQ(c.offset, set.refreshOffset()) << c.what;
    EXPECT_EQ(c.deny, set.denyRsop()) << c.what;
    EXPECT_EQ(c.loopback, static_cast<int>(set.loopbackMode())) << c.what;
  }
}

TEST_F(MonitoredPolicySetTest, ControlledValuesFromTheAppliedTree) {
  harness::TempDir dir;
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.sub("machine") + "/");
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  set.values().add(gptest::Value(kSystemKey, "GroupPolicyRefreshTime", 4, gptest::Le32(60)));
  set.updateGPControlledValues(false);
  ASSERT_EQ(60, set.refreshRate());
  // No tree yet: the values stay as they are.
  set.updateGPControlledValues(true);
  EXPECT_EQ(60, set.refreshRate());

  torvic::GP::KeyValuesType tree;
  tree.add(gptest::Value(kSystemKey, "GroupPolicyRefreshTime", 1, gptest::Sz("abc")));
  tree.add(gptest::Value(kSystemKey, "GroupPolicyRefreshTimeOffset", 4, gptest::Le32(0xFFFFFFFFu)));
  tree.add(gptest::Value(kSystemKey, "UserPolicyMode", 4, gptest::Le32(2)));
  tree.writeToFile(dir.sub("machine"));
  set.updateGPControlledValues(true);
  EXPECT_EQ(0, set.refreshRate());  // "abc" reads as 0
  EXPECT_EQ(1440, set.refreshOffset());
  EXPECT_FALSE(set.denyRsop());
  EXPECT_EQ(2, static_cast<int>(set.loopbackMode()));
  set.setLastUpdate();
  set.scheduleNextUpdate();
  EXPECT_EQ(7, set.getNextUpdate() - set.lastUpdate());
}

TEST_F(MonitoredPolicySetTest, MachineReportHeaderModeAndAppending) {
  harness::TempDir dir;
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  set.values().add(gptest::Value(kSystemKey, "GroupPolicyRefreshTime", 4, gptest::Le32(5), "gp-sub"));
  set.updateGPControlledValues(false);
  set.setLastUpdate();
  srand(3);
  set.scheduleNextUpdate();
  set.writePolicyReport(dir.path(), true);
  const std::string header = "name: gphost\nlastupdate: " + std::to_string(now_) +
                             "\nnextupdate: " + std::to_string(set.getNextUpdate()) +
                             "\nrefreshRate: 5\nrefreshOffset: 30\ndenyRsop: 0\nloopbackMode: 0\n\n";
  const std::string report = harness::ReadFile(dir.sub("gp.report"));
  EXPECT_EQ(0u, report.find(header)) << report;
  EXPECT_NE(std::string::npos, report.find("[software/policies/microsoft/windows/system]\n"
                                           "gp-sub:GroupPolicyRefreshTime;4;4;0000000005\n",
                                           header.size()))
      << report;
  struct stat st;
  ASSERT_EQ(0, stat(dir.sub("gp.report").c_str(), &st));
  EXPECT_EQ(0744u, st.st_mode & 07777);
  set.writePolicyReport(dir.path(), false);
  EXPECT_EQ(report + report, harness::ReadFile(dir.sub("gp.report")));
  set.writePolicyReport(dir.path(), true);
  EXPECT_EQ(report, harness::ReadFile(dir.sub("gp.report")));
}

TEST_F(MonitoredPolicySetTest, IdentityFromTheDirectoryObject) {
  struct Case {
    const char* what;
    std::string category;
    std::string unixName;
    std::string type;
    std::string name;  // empty: refused
  } cases[] = {
      {"computer with a Unix name", AD_COMPUTER_CATEGORY, "gphost-unix",
       torvic::GP::MACHINE, "gphost-unix"},
      {"computer without", AD_COMPUTER_CATEGORY, "", torvic::GP::MACHINE,
       "GPHOST$"},
      {"user with a Unix name", AD_USER_CATEGORY, "alice",
       torvic::GP::USER, "alice"},
      {"user without", AD_USER_CATEGORY, "", torvic::GP::USER, ""},
  };
  for (const Case& c : cases) {
    torvic::ADObject object("CN=gphost,OU=gpsub,OU=gp,DC=example,DC=test");
    object[torvic::AD::OBJECT_CATEGORY] = c.category;
    object[AD_USERNAME] = "GPHOST$";
    if (!c.unixName.empty()) object[TORVIC_USERNAME] = c.unixName;
    if (c.name.empty()) {
      EXPECT_THROW(MonitoredPolicySet(object, "FILE:/tmp/cc"), torvic::BadDataException) << c.what;
      continue;
    }
    MonitoredPolicySet set(object, "FILE:/tmp/cc");
    EXPECT_EQ(c.type, set.vazType()) << c.what;
    EXPECT_EQ(c.name, set.name()) << c.what;
    EXPECT_EQ(0, static_cast<int>(set.loopbackMode())) << c.what;
  }
}

}  // namespace
