// One policy run with the directory load replaced: which runs load, what
// they write, how failures reschedule, and the registry directories.
#include "daemons/idlinkd/gp/policy_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "daemons/idlinkd/gp/policy_stack.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::GP::MonitoredPolicySet;

class FakeLoader : public torvic::PolicyLoader {
 public:
  bool loadPolicy(MonitoredPolicySet& set) override {
    ++calls;
    if (action) action(set);
    return result;
  }
  bool result = true;
  int calls = 0;
  std::function<void(MonitoredPolicySet&)> action;
};

MonitoredPolicySet Set(const std::string& type, const std::string& name = "gphost") {
  return MonitoredPolicySet(torvic::Guid::generate(), torvic::SID::fromMSString("S-1-5-21-1-2-3-1000"),
                            name, type, "FILE:/tmp/none", false);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class PolicyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
    gptest::UseScratchRegistry(dir_);
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_MIN, "5120");
    torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_CHECK_FOLDERS, "/,/var,/etc");
  }
  void Run(MonitoredPolicySet& set, bool force, bool machineReady) {
    torvic::updatePolicy(set, torvic::GP::REFRESH, force, machineReady, loader_,
                         torvic::getLogger("gp.processor"));
  }
  harness::TempDir dir_;
  FakeLoader loader_;
  time_t now_ = 1700000000;
};

TEST_F(PolicyRunTest, MachineRunWritesTreeAndReportAndSchedules) {
  loader_.action = [](MonitoredPolicySet& set) {
    set.values().add(gptest::Value("Software\\Policies\\Microsoft\\Windows\\System",
                                   "GroupPolicyRefreshTime", 4, gptest::Le32(5), "gp-sub"));
  };
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  Run(set, false, false);
  EXPECT_EQ(1, loader_.calls);
  EXPECT_TRUE(Exists(dir_.sub("machine/software/policies/microsoft/windows/system/Registry.pol")));
  EXPECT_EQ(0u, harness::ReadFile(dir_.sub("machine/gp.report")).find("name: gphost\n"));
  EXPECT_EQ(5, set.refreshRate());
  EXPECT_TRUE(set.values().categories().empty());  // cleared after the run
  EXPECT_EQ(now_, set.lastUpdate());
  EXPECT_GE(set.getNextUpdate() - set.lastUpdate(), 300);
  EXPECT_LE(set.getNextUpdate() - set.lastUpdate(), 2100);
}

TEST_F(PolicyRunTest, WhoIsLoaded) {
  struct Case {
    const char* what;
    std::string type, name;
    bool force, machineReady;
    int loads;
  } cases[] = {
      {"user not logged in, unforced", torvic::GP::USER, "nobody-logged-in", false, true, 0},
      {"user, forced", torvic::GP::USER, "nobody-logged-in", true, true, 1},
      {"user before the machine's first run", torvic::GP::USER, "nobody-logged-in", true, false, 0},
      {"machine, unforced", torvic::GP::MACHINE, "gphost", false, false, 1},
  };
  // Nothing is loaded into the sets, so no report looks the user up.
  loader_.result = false;
  for (const Case& c : cases) {
    loader_.calls = 0;
    MonitoredPolicySet set = Set(c.type, c.name);
    Run(set, c.force, c.machineReady);
    EXPECT_EQ(c.loads, loader_.calls) << c.what;
    EXPECT_EQ(now_, set.lastUpdate()) << c.what;
    EXPECT_GT(set.getNextUpdate(), now_) << c.what;
  }
}

TEST_F(PolicyRunTest, NothingLoadedKeepsTheOldTreeAndCopiesIt) {
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  loader_.action = [](MonitoredPolicySet& s) {
    s.values().add(gptest::Value("Software\\Policies\\Ostrel\\GPTest", "v", 1, gptest::Sz("one")));
  };
  Run(set, true, true);
  const std::string pol = dir_.sub("machine/software/policies/ostrel/gptest/Registry.pol");
  ASSERT_TRUE(Exists(pol));
  const std::string before = harness::ReadFile(pol);
  // A stale Previous.pol without a Registry.pol beside it goes.
  mkdir(dir_.sub("machine/stale").c_str(), 0755);
  dir_.write("machine/stale/Previous.pol", "x;1;1;y\n");
  loader_.result = false;
  loader_.action = nullptr;
  Run(set, true, true);
  EXPECT_EQ(before, harness::ReadFile(pol));
  EXPECT_EQ(before, harness::ReadFile(dir_.sub("machine/software/policies/ostrel/gptest/Previous.pol")));
  EXPECT_FALSE(Exists(dir_.sub("machine/stale/Previous.pol")));
}

TEST_F(PolicyRunTest, KerberosFailuresBecomeGpCodesAndBackOff) {
  struct Case {
    int krb5;
    int code;
    const char* reason;
  } cases[] = {
      {-1765328243, 6, "Kerberos credentials not found for current user."},
      {-1765328189, 6, "Kerberos credentials not found for current user."},
      {-1765328352, 7, "User Kerberos credentials have expired."},
      {-1765328347, 8, "The clock skew is too great between this machine and the Domain Controller"},
      {-50, 9, "LDAP SASL Internal Error"},
      {-1765328360, 12, "Unknown Kerberos error code -1765328360: boom"},
  };
  for (const Case& c : cases) {
    const int krb5 = c.krb5;
    loader_.action = [krb5](MonitoredPolicySet&) {
      throw KerberosException(krb5, "boom", __FILE__, __LINE__, "KerberosException");
    };
    MonitoredPolicySet set = Set(torvic::GP::MACHINE);
    try {
      Run(set, true, true);
      ADD_FAILURE() << c.krb5 << ": no exception";
    } catch (const torvic::GPException& e) {
      EXPECT_EQ(c.code, e.rc()) << c.krb5;
      EXPECT_EQ(std::string("Cannot load policy for gphost: ") + c.reason, e.what());
    }
    EXPECT_EQ(30, set.backoffTime()) << c.krb5;
    EXPECT_EQ(now_ + 30, set.getNextUpdate()) << c.krb5;
    EXPECT_EQ(0, set.lastUpdate()) << c.krb5;
  }
}

TEST_F(PolicyRunTest, RefusedRunsLeaveTheScheduleAlone) {
  MonitoredPolicySet set = Set(torvic::GP::MACHINE);
  {
    torvic::GroupPolicyLock held(set);
    EXPECT_THROW(Run(set, true, true), torvic::AlreadyException);
  }
  EXPECT_EQ(0, set.getNextUpdate());
  EXPECT_EQ(0, set.backoffTime());
  torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_MIN, "4000000000");
  torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_CHECK_FOLDERS, dir_.path());
  try {
    Run(set, true, true);
    ADD_FAILURE() << "no exception";
  } catch (const torvic::GPException& e) {
    EXPECT_EQ(10, e.rc());
    EXPECT_EQ("Free disk space of " + dir_.path() + " lower than 4000000000 KBytes",
              std::string(e.what()));
  }
  EXPECT_EQ(0, set.getNextUpdate());
  EXPECT_EQ(0, loader_.calls);
}

TEST_F(PolicyRunTest, RegistryDirectories) {
  EXPECT_EQ(dir_.sub("machine"), torvic::registryBasePath(Set(torvic::GP::MACHINE)).realString());
  const std::string alice = torvic::registryBasePath(Set(torvic::GP::USER, "alice")).realString();
  EXPECT_EQ(dir_.sub("users/alice"), alice);
  struct stat st;
  ASSERT_EQ(0, stat(alice.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  for (const char* bad : {"..", ".", "a/b", ""}) {
    EXPECT_THROW(torvic::registryBasePath(Set(torvic::GP::USER, bad)), torvic::GPException) << bad;
  }
  try {
    torvic::registryBasePath(Set(""));
    ADD_FAILURE() << "no exception";
  } catch (const torvic::GPException& e) {
    EXPECT_EQ(4, e.rc());
    EXPECT_STREQ("Invalid vazType! ", e.what());
  }
}

}  // namespace
