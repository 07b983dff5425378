// The agent services of the DNS and binding steps when the daemon has no
// directory agent (not joined, or started without one).
#include <gtest/gtest.h>

#include "daemons/idlinkd/background/agent_services.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace {

TEST(AgentServicesWithoutAgent, DnsAndBindingStepsFailCleanlyOrWaitForOne) {
  torvic::AgentServices& services = torvic::AgentServices::Get();
  ASSERT_EQ(nullptr, services.agent());
  // The background check asks to run again in five minutes.
  EXPECT_EQ(300, services.dnsBackground());
  // The update is the failure the bg-MAIN step and the network change expect.
  try {
    services.dynamicDnsUpdate();
    FAIL() << "no exception";
  } catch (const BaseException& e) {
    EXPECT_EQ(BE_NOT_JOINED, e.rc());
  }
  services.ageBindings();
  services.refreshNetworkState(nullptr);
}

TEST(AgentServicesWithoutAgent, AnAgentNeverStartedHasNoSiteAndNothingToAge) {
  torvic::ADAgentConfig config;
  config.domain = "example.test";
  torvic::ADAgent agent(config);
  torvic::AgentServices& services = torvic::AgentServices::Get();
  EXPECT_EQ("", services.site(&agent));
  EXPECT_FALSE(agent.ageBindings(1));
  EXPECT_FALSE(agent.refreshNetworkState());
  services.refreshNetworkState(&agent);
  EXPECT_FALSE(agent.isConnected());
}

}  // namespace
