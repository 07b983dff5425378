// The service-right rule and the merged rights of the MFA check over rules
// fed to the rules library directly, and the program's command line.
#include "tools/directory/rolelogincheck/login_check.h"

#include <gtest/gtest.h>

#include "authz/brulo/rules/brulo_clock.h"
#include "harness/isolated.h"
#include "platform/libmirx/sys_rights.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

class ServiceRight : public ::testing::Test {
 protected:
  void SetUp() override {
    brulo::BruloInterface::SetRolesQuery([this](const brulo::BruloInterface&) {
      torvic::ADObjectList list;
      for (const torvic::ADObject& r : records_) list.insert(r);
      return list;
    });
    brulo::BruloInterface::SetNameQuery([](const std::string& p, const std::string&) { return p; });
  }
  void TearDown() override {
    brulo::BruloInterface::SetRolesQuery(nullptr);
    brulo::BruloInterface::SetNameQuery(nullptr);
  }
  void Load(int version, const std::vector<std::string>& apps) {
    records_.clear();
    torvic::ADObject h{std::string()};
    h["version"] = version;
    h["offline"] = false;
    records_.push_back(h);
    torvic::ADObject a{std::string()};
    a["tname"] = "a";
    a["name"] = "r";
    a["principal"] = "alice";
    a["principal_type"] = "u";
    records_.push_back(a);
    int op = 0x02000001;
    for (const std::string& app : apps) {
      torvic::ADObject p{std::string()};
      p["tname"] = "p";
      p["rname"] = "r";
      p["operation"] = op++;
      p["name"] = app;
      p["application"] = app;
      records_.push_back(p);
    }
  }
  std::vector<torvic::ADObject> records_;
};

TEST_F(ServiceRight, Rule) {
  struct Case {
    int version;
    std::vector<std::string> apps;
    std::string service;
    bool allowed;
  } cases[] = {
      {1, {"*"}, "ssh-shell", false},             // not a remote-login service
      {1, {}, "pjssh-", true},                    // version 1 without ssh rights
      {1, {}, "pjssh-sftp", true},
      {2, {}, "pjssh-sftp", false},
      {1, {"sshd", "login"}, "pjssh-sftp", true},  // only other programs
      {2, {"sshd"}, "pjssh-sftp", false},
      {1, {"pjssh-shell"}, "pjssh-sftp", false},
      {1, {"pjssh-shell"}, "pjssh-shell", true},
      {2, {"pjssh-*"}, "pjssh-anything", true},
      {1, {"sshd", "*"}, "pjssh-sftp", true},
      {1, {"pjssh-[st]*"}, "pjssh-tty", true},
      {1, {"pjssh-[st]*"}, "pjssh-x", false},
  };
  for (const Case& c : cases) {
    Load(c.version, c.apps);
    brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(std::string("all users"), false);
    std::vector<brulo::RightPtr> rights;
    rules->getRights(rights);
    EXPECT_EQ(rolelogincheck::CheckServiceRight(*rules, rights, c.service), c.allowed)
        << c.service << " version " << c.version << " rights " << c.apps.size();
    brulo::Right::ReleaseAssociations(rights);
  }
}

// An expired role's MFA bit does not count; one in force does.
TEST_F(ServiceRight, MfaFromRolesUsableNow) {
  std::vector<brulo::RolePtr> none;
  EXPECT_EQ(rolelogincheck::MergedUsableSysRights(none), 0u);
  for (bool expired : {true, false}) {
    Load(2, {});
    records_[1]["sysrights"] = 0x008;
    // ADObject copies share their attributes: a record of its own.
    torvic::ADObject mfa{std::string()};
    mfa["tname"] = "a";
    mfa["principal"] = "alice";
    mfa["principal_type"] = "u";
    mfa["name"] = "mfa";
    mfa["sysrights"] = 0x200;
    if (expired) mfa["end"] = 1;
    records_.push_back(mfa);
    brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(std::string("all users"), false);
    std::vector<brulo::RolePtr> roles;
    rules->getRoles(roles);
    ASSERT_EQ(roles.size(), 2u);
    unsigned int merged = rolelogincheck::MergedUsableSysRights(roles);
    EXPECT_EQ(brulo::IsMfaRequired(merged), !expired) << std::hex << merged;
    EXPECT_TRUE(merged & 0x8);
  }
}

harness::Isolated NoDaemon() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  return iso;
}

const std::string kUsageFirst = "usage: rolelogincheck [-dvV] -u <user> -s <service>\n";

// Without a daemon every check fails open; usage errors are 7.
TEST(RolelogincheckProgram, CommandLineAndNoDaemon) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(NoDaemon().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      bool usage;
      std::string out, err;
    } cases[] = {
        {{}, 7, true, "", ""},
        {{"-u", "alice"}, 7, true, "", ""},
        {{"-u", "", "-s", "pjssh-shell"}, 7, true, "", ""},
        {{"-s", "pjssh-shell"}, 7, true, "", ""},
        {{"-x"}, 7, true, "", "invalid option -- 'x'\n"},
        {{"-h", "-x"}, 0, true, "", ""},
        {{"-v", "-u"}, 0, false, "rolelogincheck (Ostrel 5.7.0-209)\n", ""},
        {{"-u", "alice", "-s", "pjssh-shell"}, 0, false, "", ""},
        {{"-d", "-u", "alice", "-s", "pjssh-shell"}, 0, false, "",
         "rolelogincheck passed, idlinkd is unavailable.\n"},
        {{"-d", "-u", "alice", "-m", "-s", "x"}, 0, false, "",
         "rolelogincheck passed, idlinkd is unavailable.\n"},
    };
    for (const Case& c : cases) {
      programrun::Result r = programrun::RunProgram(ROLELOGINCHECK, c.args);
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out.compare(0, kUsageFirst.size(), kUsageFirst) == 0, c.usage) << what << r.out;
      if (!c.usage) {
        EXPECT_EQ(r.out, c.out) << what;
      }
      EXPECT_TRUE(r.err.size() >= c.err.size() &&
                  r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
          << what << r.err;
      if (c.err.empty()) {
        EXPECT_EQ(r.err, "") << what;
      }
    }
    programrun::Result h = programrun::RunProgram(ROLELOGINCHECK, {"--help"});
    EXPECT_EQ(h.out,
              kUsageFirst +
                  "usage: rolelogincheck [-dvV] -u <user> -m\n \noptions:\n"
                  "  --user, -u           Checking service-rights for the specified user\n"
                  "  --service, -s        Checking service-rights for the specified service\n"
                  "  --mfa, -m            Checking whether MFA is required for the specified user\n"
                  "  --diag, -d           Enable diagnostic output\n"
                  "  --verbose, -V        Enable verbose output, includes extra information, use "
                  "with -d\n"
                  "  --version, -v        Display version information\n"
                  "  --help, -h           Output this usage statement\n \n");
  }));
}

}  // namespace
