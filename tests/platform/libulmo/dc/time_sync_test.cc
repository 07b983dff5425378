// Setting the host's clock from the test domain controller's time, through
// a stand-in host clock (host_clock.h): when it is stepped, by how much, and
// what a missing controller or a refused step gives.
#include "platform/libulmo/time_sync.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

#include "dc/test_dc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/platform/libulmo/dc/host_clock.h"
#include "ulmo/torvic_exception.h"

namespace {


HostPort Ldap(const harness::TestDc& dc) { return HostPort(dc.host(), 389); }

// Runs the body in a namespace that reaches the DC by name and by DNS.
bool WithDc(const harness::TestDc& dc, const std::function<void()>& body) {
  harness::Isolated iso;
  dc.isolate(iso);
  return iso.run(body);
}

TEST(TimeSync, ControllerTimeIsReadWithoutBinding) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  EXPECT_TRUE(WithDc(dc, [&] {
    // No Kerberos credentials anywhere: the root DSE answers anyway. The
    // controller runs on this machine, so its time is the machine's.
    setenv("KRB5CCNAME", "FILE:/nonexistent/ccache", 1);
    time_t before = time(nullptr);
    time_t theirs = torvic::DomainControllerTime(Ldap(dc), 10);
    EXPECT_GE(theirs, before - 1);
    EXPECT_LE(theirs, time(nullptr) + 1);
    try {
      torvic::DomainControllerTime(HostPort("127.0.0.1", 1), 5);
      ADD_FAILURE() << "a closed port gave a time";
    } catch (const LDAPException& e) {
      EXPECT_TRUE(torvic::IsServerUnavailable(e)) << e.what();
    }
  }));
}

TEST(TimeSync, ClockIsSteppedOnlyBeyondTheTolerance) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  EXPECT_TRUE(WithDc(dc, [&] {
    struct Case { long offset; bool stepped; } cases[] = {
        {0, false}, {1, false}, {-1000, true}, {1000, true}, {-400 * 86400L, true},
        {3 * 86400L, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      HostClock clock(c.offset);
      // A controller that does not answer is passed over for the next.
      torvic::ClockCheck check =
          torvic::SetClockFromControllers({HostPort("127.0.0.1", 1), Ldap(dc)}, 5);
      EXPECT_EQ(Ldap(dc).toString(), check.server);
      EXPECT_EQ(c.stepped, check.stepped);
      EXPECT_NEAR(-c.offset, check.offset, 2);
      ASSERT_EQ(c.stepped ? 1u : 0u, clock.steps().size());
      if (c.stepped) {
        EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(clock.steps()[0]), 2);
        EXPECT_NEAR(0, clock.offset(), 2);
      }
    }
  }));
}

TEST(TimeSync, RefusedStepAndAbsentControllersAreErrors) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  EXPECT_TRUE(WithDc(dc, [&] {
    HostClock clock(-1000);
    clock.refuse(true);
    try {
      torvic::SetClockFromControllers({Ldap(dc)}, 5);
      ADD_FAILURE() << "a refused step passed";
    } catch (const torvic::SystemException& e) {
      EXPECT_EQ(EPERM, e.rc());
    }
    try {
      torvic::SetClockFromControllers({HostPort("127.0.0.1", 1), HostPort("127.0.0.1", 2)}, 5);
      ADD_FAILURE() << "no controller, yet a time";
    } catch (const LDAPException& e) {
      EXPECT_EQ(-1, e.rc());  // LDAP_SERVER_DOWN
      EXPECT_NE(std::string::npos, std::string(e.what()).find("127.0.0.1:2")) << e.what();
    }
    EXPECT_TRUE(clock.steps().empty());
  }));
}

TEST(TimeSync, DomainSetTimeFindsTheControllersByDns) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  EXPECT_TRUE(WithDc(dc, [&] {
    std::string domain = dc.var("DC_DNS_DOMAIN");
    HostClock clock(-1000);
    // The test domain has no records for this site: its controllers serve.
    EXPECT_EQ(0, torvic::domainSetTime(domain, "Nowhere-Site"));
    ASSERT_EQ(1u, clock.steps().size());
    EXPECT_EQ(0, torvic::domainSetTime(domain, ""));  // right now: no step
    EXPECT_EQ(1u, clock.steps().size());
    clock.setOffset(-1000);
    clock.refuse(true);
    EXPECT_EQ(EPERM, torvic::domainSetTime(domain, ""));
    EXPECT_THROW(torvic::domainSetTime("nosuch." + domain, ""), LDAPException);
  }));
}

}  // namespace
