// The agent services of the scheduled site, binding and network steps with
// the daemon's agent bound to the test domain controller.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/cloud/curl_gsssetup.h"
#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/gp/agent_policy_directory.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/canonical_spn.h"
#include "platform/libulmo/krb5/gss_credential.h"
#include "platform/libulmo/krb5/krb5_ccache.h"

namespace {

// The process's agent bound to the test DC as the test host; no default
// credential cache to fall back on, so only the caches it names can serve.
torvic::ADAgent* StartAgent(const harness::TestDc& dc) {
  dc.exportEnv();
  setenv("KRB5CCNAME", "FILE:/var/ostrel/no-such.ccache", 1);
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
  p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc.keytab());
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
  if (agent != nullptr) agent->start();
  return agent;
}

TEST(AgentServicesDc, SiteAgeingAndReachabilityThroughTheDaemonsServices) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::Isolated iso;
  dc.isolate(iso);
  EXPECT_TRUE(iso.systemDirs().run([&] {
    torvic::ADAgent* agent = StartAgent(dc);
    ASSERT_TRUE(agent != nullptr && agent->isConnected());
    torvic::AgentServices& services = torvic::AgentServices::Get();
    torvic::Properties& p = torvic::Props();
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

// The start-up writes of the computer object bind with credentials of their
// own: the process's machine credential cache stays named, and every user of
// that name finds the agent's ticket there, also after the ticket was
// marked expired and until its successor replaces it.
TEST(AgentServicesDc, EveryUserOfTheMachineCacheAfterTheStartUpWrites) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::Isolated iso;
  dc.isolate(iso);
  EXPECT_TRUE(iso.systemDirs().run([&] {
    torvic::ADAgent* agent = StartAgent(dc);
    ASSERT_TRUE(agent != nullptr && agent->isConnected());
    const std::string named = Krb5CredentialsCache::GetMachineCCache();
    ASSERT_EQ(0u, named.rfind("MEMORY:", 0)) << named;

    // What the start-up writes: the controller and connector record, and
    // the operating-system values (written back as they are).
    torvic::AgentServices& services = torvic::AgentServices::Get();
    const std::string server = agent->getServer(), connector = "conn1.example.test";
    services.updateInfo2ComputerObject(agent, &server, &connector);
    torvic::ADObject computer = services.findComputer(agent, torvic::COPS_DEFAULTS);
    ASSERT_FALSE(computer.isNull());
    try {
      services.writeComputer(agent, computer, {"operatingSystem"});
    } catch (const TORVICException& e) {
      // The account may lack the right; the write still made its own ticket.
      EXPECT_EQ(50, e.rc()) << e.what();
    }
    EXPECT_EQ(named, Krb5CredentialsCache::GetMachineCCache());

    auto everyUser = [&](const char* when) {
      SCOPED_TRACE(when);
      const std::string now = Krb5CredentialsCache::GetMachineCCache();
      ASSERT_FALSE(now.empty());
      // The cloud site check and the proxy's Negotiate: a GSS credential of
      // the machine from the named cache.
      torvic::GSSCredential credential;
      std::string why;
      EXPECT_TRUE(credential.acquireCred(now, &why)) << why;
      torvic::CurlProxyNegotiateHelper proxy;
      proxy.setKrb5UserCredential("proxy.example.test",
                                  torvic::CurlProxyNegotiateHelper::MACHINE_USER, torvic::Shredder2());
      proxy.initGSSCredential();
      EXPECT_EQ(now, proxy.getCacheName());
      EXPECT_TRUE(proxy.hasValidGSSHandler());
      // Group policy's machine set.
      torvic::AgentPolicyDirectory policy;
      EXPECT_EQ(now, policy.machineCCache());
      // The domain service's pooled bindings and the canonical names.
      torvic::DomainService domains(agent);
      {
        torvic::PooledBinding b = domains.getLdapBinding("");
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->search("", 0, "(objectClass=*)", {"currentTime"}).empty());
      }
      torvic::CanonicalSpn spn("host/TESTHOST.example.test");
      EXPECT_EQ("host/testhost.example.test@EXAMPLE.TEST", spn.canonicalize(agent));
    };
    everyUser("after the start-up writes");
    // An expired ticket stays readable under its name until the next one.
    agent->expireTicket();
    EXPECT_EQ(named, Krb5CredentialsCache::GetMachineCCache());
    torvic::GSSCredential old;
    EXPECT_TRUE(old.acquireCred(named));
    agent->refreshBindings();
    everyUser("after a new ticket");
    torvic::ADAgent::DeleteADAgent();
    EXPECT_EQ("", Krb5CredentialsCache::GetMachineCCache());
  }));
}

}  // namespace
