// The agent services of the scheduled site, binding and network steps with
// the daemon's agent bound to the test domain controller.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemons/idlinkd/background/agent_services.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"

namespace {

TEST(AgentServicesDc, SiteAgeingAndReachabilityThroughTheDaemonsServices) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::Isolated iso;
  dc.isolate(iso);
  EXPECT_TRUE(iso.systemDirs().run([&] {
    dc.exportEnv();
    torvic::Properties& p = torvic::Props();
    p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
    p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc.keytab());
    p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
    ASSERT_NE(nullptr, agent);
    agent->start();
    ASSERT_TRUE(agent->isConnected());
    torvic::AgentServices& services = torvic::AgentServices::Get();
    EXPECT_EQ("Default-First-Site-Name", services.site(agent));

    // The default age (ten minutes) leaves a binding used a second ago open ...
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    services.ageBindings();
    EXPECT_TRUE(agent->ageBindings(1)) << "the binding should have been open";
    EXPECT_TRUE(services.isConnectionHealthy(agent));
    EXPECT_GE(services.domainLevel(agent), 0);  // reads open a new binding
    // ... the configured age closes it; the agent stays connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    p.setProperty(torvic::PN::BINDING_IDLE_AGE, "1");
    services.ageBindings();
    EXPECT_FALSE(agent->ageBindings(1)) << "the binding should be closed already";
    EXPECT_TRUE(services.isConnectionHealthy(agent));

    services.refreshNetworkState(agent);
    EXPECT_TRUE(agent->isConnected());
    EXPECT_TRUE(agent->isNetworkHealthy());
    torvic::ADAgent::DeleteADAgent();
  }));
}

}  // namespace
