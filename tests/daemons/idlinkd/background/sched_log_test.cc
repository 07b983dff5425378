// What the scheduled work writes to the daemon's log: the heartbeat line
// connected and disconnected, the cache clean-up while disconnected, and the
// operating-system update's writes.
#include <gtest/gtest.h>

#include <string>

#include "daemons/idlinkd/background/background_cycles.h"
#include "daemons/idlinkd/background/cache_cleanup.h"
#include "daemons/idlinkd/background/heartbeat.h"
#include "daemons/idlinkd/background/machine_password.h"
#include "daemons/idlinkd/background/update_os.h"
#include "harness/isolated.h"
#include "harness/no_kdc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/ad_names.h"

namespace {

using schedtest::CountLines;
using schedtest::FakeServices;
using schedtest::LogLines;

std::string Find(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return l.substr(l.find(text));
  return std::string();
}

TEST(SchedLog, DisconnectedAgentGivesDisconnectedHeartbeatAndNoCleanup) {
  harness::NoKdc noKdc;  // the agent below has no controller to log in to
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        schedtest::LogConf("agent.domain: example.test\n"
                                           "heartbeat.interval: 1\n"
                                           "idlinkd.cache.cleanup.interval: 1s\n"
                                           "krb5.password.change.days: 0\n"));
  EXPECT_TRUE(iso.run([] {
    // The process-wide agent, never connected: no controller to reach.
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
    ASSERT_NE(nullptr, agent);
    torvic::MainCycle main(1000);
    main.run(2000, agent);
    torvic::SecondCycle second(1000);
    second.run(2000, agent);
    std::vector<std::string> log = LogLines();
    std::string line = Find(log, "WATCH HostName=");
    EXPECT_NE(std::string::npos, line.find(" DomainName=example.test JoinAs="));
    EXPECT_NE(std::string::npos, line.find(" CurrentDC= PreferredSite= Zone="));
    EXPECT_NE(std::string::npos, line.find(" LastPasswordSet= Mode=disconnected"));
    EXPECT_EQ(1, CountLines(log, "WATCH HostName="));
    EXPECT_EQ(1, CountLines(log, "cache cleanup started"));
    EXPECT_EQ(1, CountLines(log, "cache cleanup done (disconnected)"));
    torvic::ADAgent::DeleteADAgent();
  }));
}

TEST(SchedLog, ConnectedHeartbeatShowsSiteAndLastPasswordSet) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        schedtest::LogConf("kset.zonename: Zone%s%d\n"));
  EXPECT_TRUE(iso.run([] {
    setenv("TZ", "UTC", 1);
    tzset();
    torvic::Props();  // loads the settings and the log destination
    {
      FakeServices fake;  // healthy, but no computer object
      torvic::EmitHeartBeatMsg();
      fake.computer = torvic::ADObject("CN=TESTHOST");
      fake.computer[torvic::AD_PWCHG_LAST] = Int64(133000000000000000LL);
      torvic::EmitHeartBeatMsg();
    }
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(2, CountLines(log, "WATCH HostName=")) << (log.empty() ? "" : log.back());
    EXPECT_EQ(1, CountLines(log, "PreferredSite=Default-First-Site-Name Zone=Zone%s%d "
                                 "LastPasswordSet= Mode=disconnected"));
    EXPECT_EQ(1, CountLines(log, "PreferredSite=Default-First-Site-Name Zone=Zone%s%d "
                                 "LastPasswordSet=2022-06-18 04:26:40 UTC Mode=connected"));
  }));
}

TEST(SchedLog, OperatingSystemUpdateWritesOnlyWhatDiffers) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        schedtest::LogConf("idlinkd.os.name: Debian GNU/Linux\n"
                                           "idlinkd.os.version: 12\n"));
  EXPECT_TRUE(iso.run([] {
    FakeServices fake;
    fake.computer = torvic::ADObject("CN=TESTHOST");
    fake.level = 2;  // below 3: no AES rule
    torvic::UpdateOS();
    ASSERT_EQ(1u, fake.writes.size());
    std::vector<std::string> expect = {torvic::AD::OPERATING_SYSTEM,
                                       torvic::AD::OPERATING_SYSTEM_SERVICE_PACK,
                                       torvic::AD::OPERATING_SYSTEM_VERSION};
    EXPECT_EQ(expect, fake.writes[0]);
    EXPECT_EQ("Debian GNU/Linux", fake.computer.getString(torvic::AD::OPERATING_SYSTEM, ""));
    EXPECT_EQ("12", fake.computer.getString(torvic::AD::OPERATING_SYSTEM_VERSION, ""));
    EXPECT_EQ(torvic::ProductVersionText() + ":N:QHN",
              fake.computer.getString(torvic::AD::OPERATING_SYSTEM_SERVICE_PACK, ""));
    torvic::UpdateOS();  // everything equal now
    EXPECT_EQ(1u, fake.writes.size());

    // Functional level 3 or more: "6.1:" unless configured, and AES types.
    fake.computer = torvic::ADObject("CN=TESTHOST");
    fake.level = 4;
    torvic::Props().setProperty(torvic::PN::IDLINKD_OS_VERSION, "");
    torvic::UpdateOS();
    EXPECT_EQ(0u, fake.computer.getString(torvic::AD::OPERATING_SYSTEM_VERSION, "").find("6.1:"));
    EXPECT_EQ(24u, fake.computer.getUInt(torvic::AD::MS_DS_SUPPORTED_ENCRYPTION_TYPES, 0));
    std::vector<std::string> log = LogLines();
    // No domain controller to send the data to: the directory write still ran.
    EXPECT_EQ(2, CountLines(log, "NetLogonGetDomainInfo failed: No domain controller known. "
                                 "Will retry via ldap"));
  }));
}

TEST(SchedLog, DisconnectedOsUpdateIsPostponed) {
  harness::NoKdc noKdc;  // the agent below has no controller to log in to
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf());
  EXPECT_TRUE(iso.run([] {
    FakeServices fake;
    fake.healthy = false;
    torvic::UpdateOS();
    fake.healthy = true;
    fake.findFails = true;
    torvic::UpdateOS();
    EXPECT_TRUE(fake.writes.empty());
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(1, CountLines(log, "idlinkd Disconnected, delaying OS update."));
    EXPECT_EQ(1, CountLines(log, "Computer object not found, delaying OS update: "));
  }));
}

}  // namespace
