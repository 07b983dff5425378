// The schedules of idlinkd's background work, stepped with a test clock:
// tasks and their de-duplication and re-queueing, the cycle steps of bg-MAIN
// and bg-SECOND, their "off" intervals and the machine password schedule.
#include <gtest/gtest.h>

#include <string>

#include "daemons/idlinkd/background/background_cycles.h"
#include "daemons/idlinkd/background/machine_password.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "harness/isolated.h"
#include "harness/no_kdc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "zolt/clock.h"

namespace {

namespace PN = torvic::PN;
using schedtest::FakeServices;

// A test clock and settings that are put back after each case.
class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
    // Everything off unless a case switches it on.
    for (const char* key : {PN::BINDING_AGING_INTERVAL, PN::HEARTBEAT_INTERVAL,
                            PN::TORVICD_DATADIR_CHECK_INTERVAL, PN::DNS_REFRESH_INTERVAL,
                            PN::KRB5_PASSWORD_CHANGE_DAYS, PN::KRB5_PASSWORD_CHANGE_OFFSET_INTERVAL,
                            PN::KRB5_CACHE_RENEW_INTERVAL, PN::TORVICD_CACHE_CLEANUP_INTERVAL,
                            PN::PREVALIDATE_INTERVAL, PN::KRB5CC_CLEAN_INTERVAL,
                            PN::AZMAN_REFRESH_INTERVAL, PN::PJ_REFRESH_INTERVAL,
                            PN::ALT_UPN_UPDATE_INTERVAL})
      set(key, "0");
  }
  void TearDown() override { zolt::SetClock(nullptr); }
  void set(const char* key, const std::string& value) {
    torvic::Props().setProperty(key, value);
  }
  time_t now_ = 1700000000;
};

TEST_F(Schedule, AltUpnTaskIsDueNeverWhenItsIntervalIsOff) {
  struct Case {
    const char* interval;
    long due;
  } cases[] = {{"0", NEVER_TIME}, {"-10", NEVER_TIME}, {"90", 1700000090}, {"2m", 1700000120}};
  for (const Case& c : cases) {
    set(PN::ALT_UPN_UPDATE_INTERVAL, c.interval);
    AltUPNUpdate task;
    EXPECT_EQ(c.due, task.getTimeout()) << c.interval;
    EXPECT_TRUE(task.dedupMe());
    EXPECT_EQ("AltUPNUpdate", task.getID());
  }
  // After a run the next one is one interval later.
  set(PN::ALT_UPN_UPDATE_INTERVAL, "60");
  AltUPNUpdate task;
  now_ += 500;
  task.updateTimeout();
  EXPECT_EQ(1700000560, task.getTimeout());
}

TEST_F(Schedule, TasksWithOneIdentifierAreDeduplicatedOnTheQueue) {
  torvic::TimeQueue queue("sched-dedup", 0);
  queue.post(torvic::QueueAblePtr(new torvic::TrustUpdate("TrustUpdate", 600)));
  queue.post(torvic::QueueAblePtr(new torvic::TrustUpdate("TrustUpdate", 30)));
  queue.post(torvic::QueueAblePtr(new torvic::TrustUpdate("Other", 30)));
  queue.post(torvic::QueueAblePtr(new torvic::BackgroundReconnect("NetChange", 5, nullptr)));
  queue.post(torvic::QueueAblePtr(new torvic::BackgroundReconnect("NetChange", 5, nullptr)));
  EXPECT_EQ(3u, queue.size());
  torvic::UpdateInfoToComputerObj info(3600);
  EXPECT_EQ(1700003600, info.getTimeout());
  EXPECT_EQ("UpdateInfoToComputerObj", info.getID());
  EXPECT_FALSE(info.periodic());
  Krb5ConfUpdate krb;
  EXPECT_EQ(0, krb.getTimeout());  // due at once
  EXPECT_EQ("krb5ConfUpdate", krb.getID());
}

TEST_F(Schedule, PeriodicTaskIsQueuedAgainAfterEachRun) {
  FakeServices fake;
  set(PN::ALT_UPN_UPDATE_INTERVAL, "1");
  torvic::TimeQueue queue("sched-periodic", 0);
  queue.post(torvic::QueueAblePtr(new AltUPNUpdate()));
  // Each step of the test clock makes the task due again; runQueue(0) runs
  // what is due at that moment.
  for (int run = 1; run <= 2; ++run) {
    now_ += 1;
    queue.runQueue(0);
    EXPECT_EQ(run, fake.altUpn.load());
    EXPECT_EQ(1u, queue.size());  // still queued for its next run
  }
}

TEST_F(Schedule, PeriodicTaskStopsOnceShutdownBegins) {
  harness::NoKdc noKdc;  // the agent below has no controller to log in to
  torvic::Props().setProperty(PN::AGENT_DOMAIN, "example.test");
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
  ASSERT_NE(nullptr, agent);
  set(PN::ALT_UPN_UPDATE_INTERVAL, "60");
  AltUPNUpdate task;
  EXPECT_TRUE(task.periodic());
  EXPECT_EQ(0, ShutdownInProgress());
  agent->shutdown();
  EXPECT_EQ(1, ShutdownInProgress());
  EXPECT_FALSE(task.periodic());
  torvic::ADAgent::DeleteADAgent();
  EXPECT_EQ(0, ShutdownInProgress());
}

TEST_F(Schedule, BgMainIntervalIsClamped) {
  struct Case {
    const char* value;
    long seconds;
  } cases[] = {{"0", 5}, {"4", 5}, {"30", 30}, {"3601", 3600}, {"2h", 3600}};
  for (const Case& c : cases) {
    set(PN::BGMAIN_INTERVAL, c.value);
    EXPECT_EQ(c.seconds, torvic::BgMainInterval()) << c.value;
  }
}

TEST_F(Schedule, MainCycleStepsFollowTheirIntervals) {
  FakeServices fake;
  set(PN::BINDING_AGING_INTERVAL, "30");
  set(PN::DNS_REFRESH_INTERVAL, "100");
  torvic::MainCycle cycle(now_);
  ASSERT_TRUE(cycle.run(now_, fake.agent()));
  EXPECT_EQ(1, fake.agings.load());  // stamp 0: at once
  EXPECT_EQ(0, fake.dns.load());     // a full interval after the start
  EXPECT_EQ(0, fake.finds);          // the password step is off (0 days)
  now_ += 29;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(1, fake.agings.load());
  now_ += 1;  // at least the interval: due
  cycle.run(now_, fake.agent());
  EXPECT_EQ(2, fake.agings.load());
  now_ += 70;  // exactly 100 after the start: not yet (strictly more)
  cycle.run(now_, fake.agent());
  EXPECT_EQ(0, fake.dns.load());
  EXPECT_EQ(3, fake.agings.load());
  now_ += 1;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(1, fake.dns.load());
  // A period of 0 switches the step off from the next cycle on.
  set(PN::BINDING_AGING_INTERVAL, "0");
  now_ += 1000;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(3, fake.agings.load());
}

TEST_F(Schedule, ClockSetBackResetsTheStampsButNotThePasswordCheck) {
  FakeServices fake;
  set(PN::BINDING_AGING_INTERVAL, "30");
  torvic::MainCycle cycle(now_);
  cycle.nextPasswordChange = 1800000000;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(1, fake.agings.load());
  now_ -= 1000;  // behind the last ageing
  cycle.run(now_, fake.agent());
  EXPECT_EQ(2, fake.agings.load());
  EXPECT_EQ(now_, cycle.lastAgeBinding);
  EXPECT_EQ(1800000000, cycle.nextPasswordChange);
}

TEST_F(Schedule, SecondCycleRunsRenewalAtOnceAndRulesAfterAnInterval) {
  FakeServices fake;
  set(PN::KRB5_CACHE_RENEW_INTERVAL, "3600s");
  set(PN::AZMAN_REFRESH_INTERVAL, "30");  // minutes: the rules default is 30 minutes
  torvic::Props().setProperty(PN::PJ_REFRESH_INTERVAL, "");
  torvic::SecondCycle cycle(now_);
  ASSERT_TRUE(cycle.run(now_, fake.agent()));
  EXPECT_EQ(1, fake.renewals.load());
  EXPECT_EQ(0, fake.rules.load());
  now_ += 1800;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(1, fake.rules.load());
  EXPECT_EQ(1, fake.renewals.load());
  now_ += 1801;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(2, fake.renewals.load());
  EXPECT_EQ(2, fake.rules.load());
  // An authorization refresh below a minute gives the rules a default of 0: off.
  set(PN::AZMAN_REFRESH_INTERVAL, "59s");
  now_ += 100000;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(2, fake.rules.load());
  EXPECT_EQ(3, fake.renewals.load());
}

// pwdLastSet of the computer object decides whether and when to change.
TEST_F(Schedule, MachinePasswordScheduleTable) {
  const long long P = 28LL * 86400;
  set(PN::KRB5_PASSWORD_CHANGE_DAYS, "28");
  struct Case {
    const char* what;
    long long pwdLastSet;  // 1 means "one second newer than now - P"
    bool changes;
    long next;
  } cases[] = {
      {"forced", 0, true, static_cast<long>(1700000000 + P)},
      {"never", -1, false, NEVER_TIME},
      {"due", unixToMsTime(1700000000 - P - 1).toLongLong(), true,
       static_cast<long>(1700000000 + P)},
      {"not yet", unixToMsTime(1700000000 - P + 1).toLongLong(), false, 1700000001},
  };
  for (const Case& c : cases) {
    FakeServices fake;
    fake.computer = torvic::ADObject("CN=TESTHOST,CN=Computers,DC=example,DC=test");
    fake.computer[torvic::AD_PWCHG_LAST] = Int64(c.pwdLastSet);
    EXPECT_EQ("No computer password change attempted yet", fake.agent()->pwdChangeStatus());
    EXPECT_EQ(c.next, torvic::TimedPasswordChange(fake.agent())) << c.what;
    // The agent tells how the attempt went, and when.
    const std::string status = c.changes ? "Computer password change successful at "
                                         : "Computer password change not due at ";
    EXPECT_EQ(0u, fake.agent()->pwdChangeStatus().find(status)) << c.what;
    EXPECT_EQ(c.changes ? 1u : 0u, fake.changes.size()) << c.what;
    if (c.changes) {
      EXPECT_TRUE(fake.changes[0]);
      EXPECT_EQ(32u, fake.passwords[0].size());
    }
  }
}

TEST_F(Schedule, MachinePasswordRetriesOnlyAFailedPreauthentication) {
  set(PN::KRB5_PASSWORD_CHANGE_DAYS, "28");
  {
    FakeServices fake;
    fake.computer = torvic::ADObject("CN=TESTHOST");
    fake.computer[torvic::AD_PWCHG_LAST] = Int64(0LL);
    fake.changeFailures = 1;
    EXPECT_EQ(1700000000 + 28 * 86400, torvic::TimedPasswordChange(fake.agent()));
    ASSERT_EQ(2u, fake.changes.size());
    EXPECT_TRUE(fake.changes[0]);
    EXPECT_FALSE(fake.changes[1]);
    EXPECT_EQ(fake.passwords[0], fake.passwords[1]);  // the same new password
  }
  {
    FakeServices fake;
    fake.computer = torvic::ADObject("CN=TESTHOST");
    fake.computer[torvic::AD_PWCHG_LAST] = Int64(0LL);
    fake.changeFailures = 1;
    fake.changeCode = -1765328378;  // another Kerberos failure
    EXPECT_THROW(torvic::TimedPasswordChange(fake.agent()), KerberosException);
    EXPECT_EQ(1u, fake.changes.size());
    EXPECT_EQ(0u, fake.agent()->pwdChangeStatus().find("Computer password change failed ("))
        << fake.agent()->pwdChangeStatus();
  }
  {
    FakeServices fake;  // no computer object: look again in one hour
    EXPECT_EQ(1700003600, torvic::TimedPasswordChange(fake.agent()));
  }
}

TEST_F(Schedule, FailingPasswordChangeIsTriedAgainAnHourLater) {
  set(PN::KRB5_PASSWORD_CHANGE_DAYS, "28");
  FakeServices fake;
  fake.findFails = true;
  torvic::MainCycle cycle(now_);
  cycle.run(now_, fake.agent());
  EXPECT_EQ(now_ + 3600, cycle.nextPasswordChange);
  EXPECT_EQ(1, fake.finds);
  now_ += 3599;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(1, fake.finds);
  now_ += 2;
  cycle.run(now_, fake.agent());
  EXPECT_EQ(2, fake.finds);
}

TEST_F(Schedule, PasswordStepOffWithZeroDays) {
  FakeServices fake;
  fake.computer = torvic::ADObject("CN=TESTHOST");
  fake.computer[torvic::AD_PWCHG_LAST] = Int64(0LL);
  torvic::MainCycle cycle(now_);
  cycle.run(now_, fake.agent());
  EXPECT_EQ(0, fake.finds);
  EXPECT_TRUE(fake.changes.empty());
}

}  // namespace
