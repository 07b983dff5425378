// The agent's settings as an administrator writes them.
#include <gtest/gtest.h>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADAgentConfig;

TEST(AgentConfig, ReadsControllersAndTimeouts) {
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, "Example.Test");
  p.setProperty(torvic::PN::AGENT_DC_STATIC,
                "dc1.example.test:3890, DC2.example.test  bad:0 [::1]:389");
  p.setProperty(torvic::PN::AGENT_DC_USE_DNS, "no");
  p.setProperty(torvic::PN::LDAP_CONNECT_TIMEOUT, "0");
  p.setProperty(torvic::PN::LDAP_SEARCH_TIMEOUT, "2m");
  p.setProperty(torvic::PN::LDAP_PAGE_SIZE, "-4");
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, "");
  ADAgentConfig c = ADAgentConfig::FromSettings();
  EXPECT_EQ(c.domain, "Example.Test");
  EXPECT_EQ(c.realm(), "EXAMPLE.TEST");
  ASSERT_EQ(c.staticDcs.size(), 3u);  // the bad entry is left out
  EXPECT_EQ(c.staticDcs.front().toString(), "dc1.example.test:3890");
  EXPECT_EQ((++c.staticDcs.begin())->toString(), "dc2.example.test");
  EXPECT_EQ(c.staticDcs.back().toString(), "[::1]:389");
  EXPECT_FALSE(c.useDns);
  EXPECT_EQ(c.connectTimeout, 1);  // never 0: a connect must end
  EXPECT_EQ(c.searchTimeout, 120);
  EXPECT_EQ(c.pageSize, 500);
  // Without a principal setting: the host's account in the realm.
  EXPECT_NE(c.principal().find("$@EXAMPLE.TEST"), std::string::npos);
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, "HOST1$@EXAMPLE.TEST");
  EXPECT_EQ(ADAgentConfig::FromSettings().principal(), "HOST1$@EXAMPLE.TEST");
}

TEST(AgentConfig, StartWithoutDomainIsNotJoined) {
  torvic::Props().setProperty(torvic::PN::AGENT_DOMAIN, "");
  torvic::ADAgent agent(ADAgentConfig::FromSettings());
  try {
    agent.start();
    ADD_FAILURE() << "started without a domain";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.rc(), BE_NOT_JOINED);
  }
  EXPECT_FALSE(agent.isStartupComplete());
  EXPECT_FALSE(agent.isConnected());
}

}  // namespace
