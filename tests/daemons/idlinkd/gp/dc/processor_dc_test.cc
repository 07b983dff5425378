// The processor over the daemon's directory agent, logged in as a fixture
// computer of the gp fixture, with a recording mapper driver: the machine's
// runs (its set found through the agent, a second run rotating the old
// files) and a user's policy at login with the machine's loopback mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/agent_policy_directory.h"
#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "tests/daemons/idlinkd/dc/private_tmp.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"
#include "ulmo/daemon_paths.h"

namespace {

using gptest::kDriver;
using gptest::kDriverLog;
using gptest::kMachine;
using gptest::Read;

const char kAlice[] = "/var/ostrel/reg/users/alice/";
const char kTest[] = "software/policies/ostrel/gptest/";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ProcessorDcTest : public gptest::GpDcTest {
 protected:
  // Runs `body` with the process's agent logged in as `computer` and a
  // processor over it; alice's default cache is in a private /tmp.
  void AsComputer(const std::string& computer, const std::string& conf,
                  const std::function<void(torvic::GroupPolicyProcessor&)>& body) {
    harness::Isolated iso;
    iso.systemDirs()
        .file(torvic::OSTREL_CONF_PATH, std::string("log: INFO\n") +
                                            torvic::PN::GP_MAPPERS_RUNMAPPERS + ": " + kDriver +
                                            "\n" + conf)
        .file(kDriver, std::string("#!/bin/sh\necho \"$*\" >> ") + kDriverLog + "\n", 0755);
    dc_.isolate(iso);
    daemonrun::PrivateTmp(iso);
    EXPECT_TRUE(iso.run([&] {
      torvic::Props().reload();
      dc_.exportEnv();
      chmod("/var/ostrel/mappers", 0755);
      const std::string upper = gptest::ComputerLogin::Upper(computer);
      torvic::Properties& p = torvic::Props();
      p.setProperty(torvic::PN::AGENT_DOMAIN, dc_.var("DC_DNS_DOMAIN"));
      p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc_.runDir() + "/" + computer + ".keytab");
      p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, upper + "$@" + dc_.realm());
      torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
      ASSERT_NE(nullptr, agent);
      agent->start();
      ASSERT_TRUE(agent->isConnected());
      torvic::GroupPolicyProcessor gpp(std::unique_ptr<torvic::PolicyDirectory>(
          new torvic::AgentPolicyDirectory(gptest::kHelper)));
      body(gpp);
      torvic::ADAgent::DeleteADAgent();
    }));
  }
};

TEST_F(ProcessorDcTest, MachineRunsThroughTheAgent) {
  AsComputer("gphost", "", [this](torvic::GroupPolicyProcessor& gpp) {
    gpp.initPolicy(torvic::GP::BOOT);
    ASSERT_TRUE(gpp.isMachinePolicyReady());
    auto set = gpp.machinePolicySet();
    ASSERT_NE(nullptr, set);
    const std::string m = kMachine;
    EXPECT_EQ(gp_["GP_ENFORCED_DN"] + "\n" + gp_["GP_SUB_DN"] + "\n" + gp_["GP_OU_DN"] + "\n" +
                  gp_["GP_DOMAIN_DN"] + "\n" + gp_["GP_SITE_DN"] + "\n",
              Read(m + "applied_policies"));
    const std::string first = Read(m + kTest + "Registry.pol");
    EXPECT_TRUE(Has(first, "winner;1;6;domain\n")) << first;
    EXPECT_EQ("machine map " + set->name() + " boot\n", Read(kDriverLog));
    EXPECT_EQ(torvic::GP::LOOPBACK_MERGE, set->loopbackMode());
    EXPECT_EQ(5, set->refreshRate());

    // A forced update (the legacy request's) keeps the last files as
    // Previous.pol.
    gpp.updateMachinePolicy(torvic::GP::FORCE);
    EXPECT_EQ(first, Read(m + kTest + "Previous.pol"));
    EXPECT_EQ(first, Read(m + kTest + "Registry.pol"));
    EXPECT_TRUE(Has(Read(kDriverLog), "machine map " + set->name() + " force\n"));
  });
}

TEST_F(ProcessorDcTest, UserPolicyAtLoginFollowsTheMachinesLoopbackMode) {
  const std::vector<std::string> merged{"userwinner;1;6;domain\n", "userdomain;1;3;yes\n",
                                        "userou;1;3;yes\n", "usersub;1;3;yes\n"};
  struct Case {
    const char* computer;
    bool userCred;
    std::vector<std::string> present, absent;
  } cases[] = {
      // Merge: the user's own objects, then the user halves of the computer's.
      {"gphost", false, merged, {"userblock;"}},
      // The same read with alice's own credentials.
      {"gphost", true, merged, {"userblock;"}},
      // Replace, below a unit that blocks inheritance: the computer's only.
      {"gpblk", false, {"userwinner;1;6;domain\n", "userblock;1;3;yes\n"},
       {"userdomain;", "userou;"}},
  };
  for (const Case& c : cases) {
    const std::string conf = std::string("gp.user.disabled: false\n") +
                             (c.userCred ? "use.user.cred.for.user.policy: true\n" : "");
    AsComputer(c.computer, conf, [&](torvic::GroupPolicyProcessor& gpp) {
      KerberosContext ctx;
      const std::string cache =
          Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(ctx.get(), 10001);
      const std::string kinit = "echo '" + dc_.user("alice")->password + "' | kinit -c " + cache +
                                " alice@" + dc_.realm() + " >/dev/null";
      ASSERT_EQ(0, system(kinit.c_str()));
      gpp.initPolicy(torvic::GP::BOOT);
      gpp.addUserPolicyByUnixName("alice", torvic::GP::LOGIN);
      EXPECT_TRUE(gpp.hasUserPolicy("alice"));
      const std::string pol = Read(std::string(kAlice) + kTest + "Registry.pol");
      for (const std::string& p : c.present) EXPECT_TRUE(Has(pol, p)) << c.computer << ": " << p << pol;
      for (const std::string& a : c.absent) EXPECT_FALSE(Has(pol, a)) << c.computer << ": " << a << pol;
      struct stat st;
      ASSERT_EQ(0, stat((std::string(kAlice) + "gp.report").c_str(), &st));
      EXPECT_EQ(10001u, st.st_uid);
      EXPECT_EQ(10000u, st.st_gid);
      EXPECT_EQ(0600u, st.st_mode & 07777);
      EXPECT_TRUE(Has(Read(kDriverLog), "user map alice login\n")) << Read(kDriverLog);
    });
  }
}

}  // namespace
