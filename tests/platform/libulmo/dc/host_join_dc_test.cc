// Joining and leaving the test domain with the library's own calls, each
// case as a host of a fresh name (its own UTS namespace, /etc overlaid).
// Every computer a case makes is deleted when it ends.
#include "platform/libulmo/zone/host_join.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/spawn.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "ulmo/torvic_exception.h"

namespace {


std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Out = torvictest::ToolOutput;

class HostJoinDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
    name_ = harness::FreshComputerName("hj");
  }

  // Runs `body` as the host `name_`, then deletes the computers it names.
  void AsHost(const std::function<void()>& body, std::vector<std::string> extra = {}) {
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp").hostname(name_);
    dc_.isolateEtc(iso, "127.0.0.2 " + name_ + "." + dc_.var("DC_DNS_DOMAIN") + " " + name_ + "\n");
    iso.file("/etc/ostrel/ostrel.conf", "krb5.keytab.name: /etc/krb5.keytab\n");
    extra.push_back(name_);
    EXPECT_TRUE(iso.run([&] {
      torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
      setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
      torvic::Props(false, true);
      body();
      for (const std::string& c : extra) SambaTool({"computer", "delete", c});
    }));
  }

  Out SambaTool(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/samba-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-H", "ldap://" + dc_.host(), "--use-kerberos=required"});
    return torvictest::RunToolOutput(argv);
  }

  HostenlistOption JoinRequest() const {
    HostenlistOption o;
    o.domainSpec = dc_.var("DC_DNS_DOMAIN");
    o.user = "Administrator";
    o.password = Shredder(dc_.adminPassword());
    o.zone = kZonefreeZone;
    return o;
  }

  std::string fqdn() const { return name_ + "." + dc_.var("DC_DNS_DOMAIN"); }
  std::string account() const { return Upper(name_) + "$@" + dc_.realm(); }

  harness::TestDc dc_;
  std::string name_;
};

TEST_F(HostJoinDc, JoinMakesAccountAndWorkingKeytabAndLeaveRemovesThem) {
  AsHost([&] {
    std::list<std::string> aliases;
    HostenlistDomain(JoinRequest(), aliases, nullptr);

    Out show = SambaTool({"computer", "show", name_});
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("dNSHostName: " + fqdn()), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("servicePrincipalName: host/" + fqdn()), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("servicePrincipalName: host/" + name_ + "\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("userAccountControl: 4096"), std::string::npos) << show.out;

    // The keys are those of the directory's key version, for every name.
    Out kv = SambaTool({"computer", "show", name_, "--attributes=msDS-KeyVersionNumber"});
    const size_t at = kv.out.find("msDS-KeyVersionNumber: ");
    ASSERT_NE(at, std::string::npos) << kv.out;
    const std::string kvno = kv.out.substr(at + 23, kv.out.find('\n', at) - at - 23);
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    ASSERT_EQ(klist.status, 0) << klist.out;
    for (const std::string& p : {account(), "host/" + fqdn() + "@" + dc_.realm(),
                                 "host/" + name_ + "@" + dc_.realm()})
      EXPECT_NE(klist.out.find("   " + kvno + " " + p), std::string::npos) << p << "\n" << klist.out;
    struct stat st;
    ASSERT_EQ(stat("/etc/krb5.keytab", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-k", "-t", "/etc/krb5.keytab", "-c", "FILE:/tmp/m.cc",
                     account()});
    EXPECT_EQ(kinit.status, 0) << kinit.out;
    Out tkt = torvictest::RunToolOutput({"/usr/bin/kvno", "-c", "FILE:/tmp/m.cc", "-k", "/etc/krb5.keytab",
                   "host/" + fqdn()});
    EXPECT_EQ(tkt.status, 0) << tkt.out;

    // The host reads as joined to the domain.
    EXPECT_EQ(torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, ""), dc_.var("DC_DNS_DOMAIN"));
    EXPECT_EQ(torvic::GetSetting(torvic::SETTING_PREW2K_HOST_NAME, ""), Upper(name_));
    EXPECT_EQ(torvic::GetSetting("schema", ""), "NULL_AUTO");
    EXPECT_TRUE(zolt::joined());
    const std::string conf = Slurp("/etc/ostrel/ostrel.conf");
    EXPECT_NE(conf.find("agent.domain: " + dc_.var("DC_DNS_DOMAIN")), std::string::npos) << conf;
    torvic::Props(false, true);
    EXPECT_EQ(torvic::Props().getProperty("agent.machine.principal"), account()) << conf;

    HostdelistOptions leave;
    leave.user = "Administrator";
    leave.password = Shredder(dc_.adminPassword());
    leave.remove = true;
    HostdelistDomain(leave);
    EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
    klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    EXPECT_EQ(klist.out.find(account()), std::string::npos) << klist.out;
    EXPECT_FALSE(zolt::joined());
  });
}

TEST_F(HostJoinDc, RejoinKeepsOlderKeysAndLeaveWithoutRemoveDisables) {
  AsHost([&] {
    std::list<std::string> aliases{"alias-" + name_};
    HostenlistDomain(JoinRequest(), aliases, nullptr);
    HostenlistDomain(JoinRequest(), aliases, nullptr);
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    // Two key versions, each for the account, both host names and the alias.
    std::set<std::string> versions;
    std::istringstream lines(klist.out);
    std::string line;
    while (std::getline(lines, line))
      if (line.find(account()) != std::string::npos) versions.insert(line.substr(0, 5));
    EXPECT_EQ(versions.size(), 2u) << klist.out;
    EXPECT_NE(klist.out.find("host/alias-" + name_ + "@"), std::string::npos) << klist.out;
    Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-k", "-t", "/etc/krb5.keytab", "-c", "FILE:/tmp/m.cc",
                     account()});
    EXPECT_EQ(kinit.status, 0) << kinit.out;

    HostdelistOptions leave;  // the account is kept, disabled
    leave.user = "Administrator";
    leave.password = Shredder(dc_.adminPassword());
    HostdelistDomain(leave);
    Out show = SambaTool({"computer", "show", name_, "--attributes=userAccountControl"});
    EXPECT_NE(show.out.find("userAccountControl: 4098"), std::string::npos) << show.out;
  });
}

TEST_F(HostJoinDc, PrecreatedAccountTakesTheResetPasswordAndSelfServeJoins) {
  AsHost([&] {
    HostenlistOption pre = JoinRequest();
    pre.mode = 2;
    pre.precreate = true;
    pre.domainSpec = name_ + "@" + dc_.var("DC_DNS_DOMAIN");
    std::list<std::string> none;
    HostenlistDomain(pre, none, nullptr);
    EXPECT_NE(access("/etc/krb5.keytab", F_OK), 0) << "a precreate writes no keys";
    EXPECT_FALSE(zolt::joined());
    // The reset password is the lower-cased name.
    Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-c", "FILE:/tmp/m.cc", account()}, name_ + "\n");
    EXPECT_EQ(kinit.status, 0) << kinit.out;
    // Again without -f: the account exists.
    try {
      HostenlistDomain(pre, none, nullptr);
      ADD_FAILURE() << "a second precreate succeeded";
    } catch (const torvic::AlreadyException& e) {
      EXPECT_EQ(e.rc(), 1);
    }

    HostenlistOption self = JoinRequest();
    self.mode = 3;
    self.selfServe = true;
    self.user = Upper(name_) + "$";
    self.password = Shredder(name_);
    HostenlistDomain(self, none, nullptr);
    kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-k", "-t", "/etc/krb5.keytab", "-c", "FILE:/tmp/m2.cc",
                 account()});
    EXPECT_EQ(kinit.status, 0) << kinit.out;
    // The reset password is gone.
    kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-c", "FILE:/tmp/m3.cc", account()}, name_ + "\n");
    EXPECT_NE(kinit.status, 0) << kinit.out;
  });
}

TEST_F(HostJoinDc, ServicePrincipalOfAnotherObjectIsRefusedOrItsHolderDeleted) {
  const std::string spare = "sp" + name_;
  AsHost(
      [&] {
        ASSERT_EQ(SambaTool({"user", "create", spare, "Spare-Pw.4711"}).status, 0);
        ASSERT_EQ(SambaTool({"spn", "add", "host/" + fqdn(), spare}).status, 0);
        std::list<std::string> none;
        try {
          HostenlistDomain(JoinRequest(), none, nullptr);
          ADD_FAILURE() << "joined with a held SPN";
        } catch (const torvic::AlreadyException& e) {
          EXPECT_EQ(e.rc(), 2);
          EXPECT_NE(std::string(e.what()).find("host/" + fqdn()), std::string::npos) << e.what();
        }
        EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0) << "checked before writing";

        HostenlistOption force = JoinRequest();
        force.forceDeleteObjWithDupSpn = true;
        HostenlistDomain(force, none, nullptr);
        EXPECT_EQ(SambaTool({"computer", "show", name_}).status, 0);
        EXPECT_NE(SambaTool({"user", "show", spare}).status, 0) << "the holder was deleted";
      },
      {});
  // The spare user is gone with the forced join; should the case fail
  // before, remove it.
  harness::Isolated iso;
  dc_.isolate(iso.tmpfs("/tmp"));
  iso.run([&] {
    torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
    setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
    SambaTool({"user", "delete", spare});
  });
}

// Refusals: the exception, and nothing left in the directory or on disk.
TEST_F(HostJoinDc, RefusalsLeaveNothing) {
  struct Case {
    const char* what;
    std::function<void(HostenlistOption&)> change;
    std::function<void(const std::exception&)> check;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](HostenlistOption& o) { o.password = Shredder("Wrong-Pw.0000"); },
       [](const std::exception& e) {
         auto* b = dynamic_cast<const BaseException*>(&e);
         ASSERT_NE(b, nullptr) << e.what();
         EXPECT_EQ(b->rc(), BE_INVALID_USER);
       }},
      {"named zone", [](HostenlistOption& o) { o.zone = "z1"; o.domainSpec = "nosuch.test"; },
       [](const std::exception& e) {
         auto* b = dynamic_cast<const torvic::BadDataException*>(&e);
         ASSERT_NE(b, nullptr) << e.what();
         EXPECT_EQ(b->rc(), -1);
       }},
      {"missing container", [&](HostenlistOption& o) { o.container = "OU=nosuch," + dc_.baseDn(); },
       [](const std::exception& e) {
         auto* b = dynamic_cast<const BaseException*>(&e);
         ASSERT_NE(b, nullptr) << e.what();
         EXPECT_EQ(b->rc(), BE_INVALID_CONTAINER);
       }},
      {"no domain in DNS", [](HostenlistOption& o) { o.domainSpec = "nosuch.test"; },
       [](const std::exception& e) {
         auto* b = dynamic_cast<const BaseException*>(&e);
         ASSERT_NE(b, nullptr) << e.what();
         EXPECT_EQ(b->rc(), BE_NO_SERVER);
       }},
  };
  AsHost([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      HostenlistOption o = JoinRequest();
      c.change(o);
      std::list<std::string> none;
      try {
        HostenlistDomain(o, none, nullptr);
        ADD_FAILURE() << "no failure";
      } catch (const std::exception& e) {
        c.check(e);
      }
      EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
      EXPECT_NE(access("/etc/krb5.keytab", F_OK), 0);
      EXPECT_FALSE(zolt::joined());
    }
  });
}

TEST_F(HostJoinDc, InterruptedJoinReturnsWithoutLeavingAnything) {
  AsHost([&] {
    volatile int interrupted = 1;
    std::list<std::string> none;
    HostenlistDomain(JoinRequest(), none, &interrupted);
    EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
    EXPECT_NE(access("/etc/krb5.keytab", F_OK), 0);
    EXPECT_FALSE(zolt::joined());
  });
}

}  // namespace
