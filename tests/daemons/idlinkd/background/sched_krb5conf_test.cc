// The Kerberos configuration refresh chain: the next TrustUpdate after a
// successful or failed discovery, an interval of 0 ending the chain, and
// nothing at all during a shutdown.
#include <gtest/gtest.h>

#include <string>

#include "daemons/idlinkd/background/background.h"
#include "daemons/idlinkd/background/krb5_conf_refresh.h"
#include "harness/no_kdc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "zolt/clock.h"

namespace {

namespace PN = torvic::PN;

class Discovery : public schedtest::FakeServices {
 public:
  bool updateDomainInfoMap(torvic::ADAgent*, size_t* domains) override {
    ++discoveries;
    *domains = 1;
    return ok;
  }
  void updateKrb5ConfWithDomains(torvic::ADAgent*) override { ++edits; }
  bool ok = true;
  int discoveries = 0;
  int edits = 0;
};

class Krb5Conf : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([] { return time_t{1700000000}; });
    queue_ = torvic::TimeQueue::getTimeQueue(torvic::MAIN_RUN_QUEUE, true, 0);
    ASSERT_NE(nullptr, queue_);
  }
  void TearDown() override {
    torvic::Thread none;
    torvic::RunQueue::delRunQueue(torvic::MAIN_RUN_QUEUE, none);
    zolt::SetClock(nullptr);
  }
  torvic::TimeQueue* queue_ = nullptr;
};

TEST_F(Krb5Conf, NextRefreshFollowsTheDiscoveryOutcome) {
  struct Case {
    bool ok;
    const char* interval;
    const char* failInterval;
    size_t queued;
  } cases[] = {
      {true, "", "", 1},   // 8 hours
      {false, "", "", 1},  // 600 seconds
      {true, "0", "", 0},  // an interval of 0 ends the chain
      {false, "", "0", 0},
  };
  for (const Case& c : cases) {
    Discovery fake;
    fake.ok = c.ok;
    torvic::Props().setProperty(PN::KRB5_CONF_UPDATE_INTERVAL, c.interval);
    torvic::Props().setProperty(PN::KRB5_CONF_UPDATE_FAIL_INTERVAL, c.failInterval);
    torvic::UpdateTrustInfoAndKrb5Conf();
    EXPECT_EQ(1, fake.discoveries);
    EXPECT_EQ(0, fake.edits);  // auto-edit is off by default
    EXPECT_EQ(c.queued, queue_->size()) << c.ok << " '" << c.interval << "' '" << c.failInterval << "'";
    while (!queue_->isEmpty()) queue_->pop_back();
  }
}

TEST_F(Krb5Conf, NothingHappensDuringShutdown) {
  harness::NoKdc noKdc;  // the agent below has no controller to log in to
  torvic::Props().setProperty(PN::AGENT_DOMAIN, "example.test");
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
  ASSERT_NE(nullptr, agent);
  agent->shutdown();
  Discovery fake;
  EXPECT_TRUE(torvic::updateKrb5Conf(agent));
  torvic::UpdateTrustInfoAndKrb5Conf();
  EXPECT_EQ(0, fake.discoveries);
  EXPECT_EQ(0u, queue_->size());
  torvic::ADAgent::DeleteADAgent();
}

}  // namespace
