// The processor over a directory of the test's own: when group policy is
// on, the machine's set and its ready flag, the users' sets and the login
// rule, the loopback view a user's load gets, and the monitored pass.
#include "daemons/idlinkd/gp/group_policy_processor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/gp/gp_fixtures.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::GP::MonitoredPolicySet;

struct Load {
  std::string name;
  bool withMachine;
  torvic::Guid machine;
  int mode;
};

class FakeDirectory : public torvic::PolicyDirectory {
 public:
  bool loadPolicy(MonitoredPolicySet& set, const torvic::MachinePolicyView* machine) override {
    loads.push_back({set.name(), machine != nullptr, machine ? machine->guid : torvic::Guid(),
                     machine ? static_cast<int>(machine->loopbackMode) : -1});
    if (failing.count(set.name()))
      TORVIC_THROW(torvic::BadDataException, 0, "cannot read %s", set.name().c_str());
    if (set.vazType() != torvic::GP::MACHINE) return false;  // no user report to look up
    set.values().add(gptest::Value("Software\\Policies\\Microsoft\\Windows\\System",
                                   "UserPolicyMode", 4, gptest::Le32(machineMode)));
    return true;
  }
  bool machineObject(torvic::ADObject* computer) override {
    if (!hasMachine) return false;
    *computer = torvic::ADObject("CN=GPHOST,OU=gp,DC=example,DC=test");
    computer->setGuid(machineGuid);
    computer->setSid(torvic::SID::fromMSString("S-1-5-21-1-2-3-1104"));
    (*computer)[torvic::AD::OBJECT_CATEGORY] = std::string(AD_COMPUTER_CATEGORY);
    (*computer)[AD_USERNAME] = std::string("GPHOST$");
    return true;
  }
  std::string machineCCache() override { return "MEMORY:machine"; }
  bool currentUsers(std::set<std::string>* users) override {
    *users = loggedIn;
    return true;
  }
  bool isUserLoggedIn(const std::string& name) override { return loggedIn.count(name) != 0; }
  torvic::ADObject findUserByUnixName(const std::string& name) override {
    auto it = users.find(name);
    return it == users.end() ? torvic::ADObject() : it->second;
  }
  std::string userCCache(uid_t uid) override { return "FILE:/tmp/krb5cc_" + std::to_string(uid); }

  void addUser(const std::string& name, int uid) {
    torvic::ADObject u("CN=" + name + ",CN=Users,DC=example,DC=test");
    u.setGuid(torvic::Guid::generate());
    u.setSid(torvic::SID::fromMSString("S-1-5-21-1-2-3-" + std::to_string(uid)));
    u[TORVIC_USERNAME] = name;
    u[AD_USERNAME] = name;
    u[TORVIC_UID] = uid;
    users[name] = u;
  }

  bool hasMachine = true;
  torvic::Guid machineGuid = torvic::Guid::generate();
  uint32_t machineMode = 0;
  std::set<std::string> loggedIn, failing;
  std::map<std::string, torvic::ADObject> users;
  std::vector<Load> loads;
};

int Count(const std::vector<Load>& loads, const std::string& name) {
  int n = 0;
  for (const Load& l : loads) n += l.name == name;
  return n;
}

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
    gptest::UseScratchRegistry(dir_);
    auto fake = std::unique_ptr<FakeDirectory>(new FakeDirectory());
    dir = fake.get();
    gpp.reset(new torvic::GroupPolicyProcessor(std::move(fake)));
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    // Settings cannot be unset: an empty switch reads as its default.
    for (const std::string& key : touched_) torvic::Props().setProperty(key, "");
    torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_MIN, "5120");
  }
  void Set(const std::string& key, const std::string& value) {
    torvic::Props().setProperty(key, value);
    touched_.push_back(key);
  }
  harness::TempDir dir_;
  time_t now_ = 1700000000;
  std::vector<std::string> touched_;
  FakeDirectory* dir = nullptr;
  std::unique_ptr<torvic::GroupPolicyProcessor> gpp;
};

TEST_F(ProcessorTest, WhenGroupPolicyIsOn) {
  struct Case {
    const char *all, *user, *machine;
    int code;  // of GetGPP without a processor: 0 off, 3 not ready
  } cases[] = {
      {nullptr, nullptr, nullptr, 3},  // user policy is off by default, machine policy on
      {nullptr, nullptr, "true", 0},
      {nullptr, "false", "true", 3},
      {"true", "false", nullptr, 0},
      {"false", "false", "false", 3},
  };
  torvic::GroupPolicyProcessor::DeleteGPP();
  for (const Case& c : cases) {
    for (const char* key :
         {torvic::PN::GP_ALL_DISABLED, torvic::PN::GP_USER_DISABLED, torvic::PN::GP_MACHINE_DISABLED})
      torvic::Props().setProperty(key, "");
    if (c.all) Set(torvic::PN::GP_ALL_DISABLED, c.all);
    if (c.user) Set(torvic::PN::GP_USER_DISABLED, c.user);
    if (c.machine) Set(torvic::PN::GP_MACHINE_DISABLED, c.machine);
    try {
      torvic::GroupPolicyProcessor::GetGPP();
      ADD_FAILURE() << "no exception";
    } catch (const torvic::GPException& e) {
      EXPECT_EQ(c.code, e.rc()) << c.all << c.user << c.machine;
      EXPECT_STREQ(c.code == 0 ? "GP is disabled in config file." : "GP is not ready.", e.what());
    }
  }
}

TEST_F(ProcessorTest, MachineSetIsMadeOnceAndMarksReady) {
  dir->hasMachine = false;
  gpp->updateMachinePolicy(torvic::GP::FORCE);
  EXPECT_TRUE(dir->loads.empty());
  EXPECT_FALSE(gpp->isMachinePolicyReady());
  EXPECT_EQ(nullptr, gpp->machinePolicySet());

  dir->hasMachine = true;
  dir->failing = {"GPHOST$"};
  EXPECT_THROW(gpp->updateMachinePolicy(torvic::GP::FORCE), torvic::BadDataException);
  EXPECT_FALSE(gpp->isMachinePolicyReady());
  dir->failing.clear();
  gpp->updateMachinePolicy(torvic::GP::FORCE);
  EXPECT_TRUE(gpp->isMachinePolicyReady());
  ASSERT_EQ(2u, dir->loads.size());
  EXPECT_EQ("GPHOST$", dir->loads[1].name);
  EXPECT_FALSE(dir->loads[1].withMachine);  // a machine load needs no view of itself
  auto set = gpp->machinePolicySet();
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(dir->machineGuid, set->objguid());
  EXPECT_EQ(torvic::GP::MACHINE, set->vazType());
}

TEST_F(ProcessorTest, LoginRunRule) {
  gpp->updateMachinePolicy(torvic::GP::BOOT);
  struct Case {
    torvic::GP::MapperMode mode;
    const char* rule;  // nullptr: the default "once"
    bool loggedIn;
    int loads;
  } cases[] = {
      {torvic::GP::LOGIN, nullptr, false, 1}, {torvic::GP::LOGIN, nullptr, true, 0},
      {torvic::GP::LOGIN, "Never", false, 0}, {torvic::GP::LOGIN, "always", true, 1},
      {torvic::GP::BOOT, "never", true, 1},   {torvic::GP::FORCE, "once", true, 1},
  };
  int uid = 10001;
  for (const Case& c : cases) {
    const std::string name = "user" + std::to_string(uid);
    dir->addUser(name, uid++);
    if (c.loggedIn) dir->loggedIn.insert(name);
    torvic::Props().setProperty(torvic::PN::GP_USER_LOGIN_RUN, "");
    if (c.rule) Set(torvic::PN::GP_USER_LOGIN_RUN, c.rule);
    gpp->addUserPolicyByUnixName(name, c.mode);
    EXPECT_EQ(c.loads, Count(dir->loads, name)) << c.mode << (c.rule ? c.rule : "") << c.loggedIn;
    // Added whether or not it ran.
    EXPECT_TRUE(gpp->hasUserPolicy(name)) << name;
  }
}

TEST_F(ProcessorTest, UserLoadsSeeTheMachinesLoopbackMode) {
  dir->addUser("alice", 10001);
  // Before the machine's set exists a user load has no view of it (and,
  // the machine not being ready, nothing is loaded at all).
  gpp->addUserPolicyByUnixName("alice", torvic::GP::BOOT);
  EXPECT_TRUE(dir->loads.empty());
  dir->machineMode = 2;
  gpp->updateMachinePolicy(torvic::GP::BOOT);
  gpp->updateUserPolicyByVazName("alice", torvic::GP::FORCE);
  dir->loads.clear();
  dir->loggedIn.insert("alice");
  gpp->updateUserPolicyByUnixName("alice", torvic::GP::FORCE);
  ASSERT_EQ(1u, dir->loads.size());
  EXPECT_TRUE(dir->loads[0].withMachine);
  EXPECT_EQ(dir->machineGuid, dir->loads[0].machine);
  EXPECT_EQ(2, dir->loads[0].mode);
}

TEST_F(ProcessorTest, UserLookupsAndTable) {
  dir->addUser("alice", 10001);
  try {
    gpp->getUserFromUnixName("nobody");
    ADD_FAILURE() << "no exception";
  } catch (const torvic::UserNotFoundException& e) {
    EXPECT_STREQ("nobody: Not an Active Directory user", e.what());
  }
  try {
    gpp->updateUserPolicyByUnixName("alice", torvic::GP::FORCE);
    ADD_FAILURE() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(1023, e.rc());
    EXPECT_STREQ("alice is not in table", e.what());
  }
  gpp->removeUserPolicyByVazName("alice");  // absent: no error
  torvic::ADObject nameless("CN=x,DC=example,DC=test");
  EXPECT_THROW(gpp->addUserPolicy(nameless, torvic::GP::BOOT), torvic::BadDataException);
  gpp->addUserPolicyByUnixName("alice", torvic::GP::BOOT);
  gpp->removeUserPolicyByUnixName("alice");
  EXPECT_FALSE(gpp->hasUserPolicy("alice"));
}

TEST_F(ProcessorTest, MonitoredPass) {
  for (const char* name : {"anna", "bert", "carl"}) {
    dir->addUser(name, 10001 + static_cast<int>(dir->users.size()));
    dir->loggedIn.insert(name);
  }
  gpp->updateMachinePolicy(torvic::GP::BOOT);
  for (const char* name : {"anna", "bert", "carl"}) gpp->addUserPolicyByUnixName(name, torvic::GP::BOOT);
  dir->loads.clear();

  // By default user policy is off: only the machine's set is looked at,
  // and it is not due yet.
  gpp->updateMonitoredPolicies(torvic::GP::REFRESH, false);
  EXPECT_TRUE(dir->loads.empty());
  gpp->updateMonitoredPolicies(torvic::GP::REFRESH, true);
  ASSERT_EQ(1u, dir->loads.size());
  EXPECT_EQ("GPHOST$", dir->loads[0].name);

  Set(torvic::PN::GP_USER_DISABLED, "false");
  dir->loads.clear();
  now_ += 3 * 3600;  // every set is due
  dir->failing = {"bert"};
  gpp->updateMonitoredPolicies(torvic::GP::REFRESH, false);
  std::vector<std::string> order;
  for (const Load& l : dir->loads) order.push_back(l.name);
  EXPECT_EQ((std::vector<std::string>{"anna", "bert", "carl", "GPHOST$"}), order);

  // bert backs off 30 s; the others wait for their schedule.
  dir->loads.clear();
  dir->failing.clear();
  now_ += 31;
  gpp->updateMonitoredPolicies(torvic::GP::REFRESH, false);
  ASSERT_EQ(1u, dir->loads.size());
  EXPECT_EQ("bert", dir->loads[0].name);

  Set(torvic::PN::GP_REFRESH_DISABLED, "true");
  dir->loads.clear();
  now_ += 3 * 3600;
  gpp->updateMonitoredPolicies(torvic::GP::REFRESH, false);
  EXPECT_TRUE(dir->loads.empty());
  gpp->updateMonitoredPolicies(torvic::GP::FORCE, true);
  EXPECT_EQ(4u, dir->loads.size());
}

TEST_F(ProcessorTest, StartUpRunTakesTheMachineThenLoggedInUsers) {
  Set(torvic::PN::GP_USER_DISABLED, "false");
  dir->addUser("alice", 10001);
  dir->loggedIn = {"alice", "localonly"};  // the second is no directory user
  dir->failing = {"GPHOST$"};  // only logged
  gpp->initPolicy(torvic::GP::BOOT);
  EXPECT_FALSE(gpp->isMachinePolicyReady());
  EXPECT_TRUE(gpp->hasUserPolicy("alice"));
  EXPECT_FALSE(gpp->hasUserPolicy("localonly"));
}

}  // namespace
