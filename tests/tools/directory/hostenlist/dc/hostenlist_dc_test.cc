// hostenlist against the test DC, each case as a host of a fresh name (its
// own UTS namespace, /etc overlaid, the daemon's directories on tmpfs). The
// service script is a stand-in that records its verbs and starts the
// daemon program; every computer a case makes is deleted when it ends.
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/spawn.h"
#include "harness/syslog_catcher.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/zone/host_join.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tests/tools/directory/common/joined_host.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/hostenlist/dc/hostenlist_dc_fixture.h"
#include "ulmo/ad_object.h"
#include "zolt/clock.h"

namespace {

using namespace hostenlisttest;

TEST_F(HostenlistDc, JoinStartsTheDaemonAndASecondJoinIsRefused) {
  AsHost(
      [&] {
        programrun::Result r = Join({"-w", domain()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Join to domain:" + domain() + ", zone:Zonefree successful\n"), std::string::npos)
            << r.out;
        Out show = SambaTool({"computer", "show", name_});
        EXPECT_NE(show.out.find("dNSHostName: " + fqdn(name_)), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("servicePrincipalName: host/" + fqdn(name_)), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("servicePrincipalName: host/" + name_ + "\n"), std::string::npos) << show.out;
        const std::string account = Upper(name_) + "$@" + dc_.realm();
        Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-k", "-t", "/etc/krb5.keytab", "-c", "FILE:/tmp/m.cc", account});
        EXPECT_EQ(kinit.status, 0) << kinit.out;
        Out kvno = torvictest::RunToolOutput({"/usr/bin/kvno", "-c", "FILE:/tmp/m.cc", "-k", "/etc/krb5.keytab", "host/" + fqdn(name_)});
        EXPECT_EQ(kvno.status, 0) << kvno.out;
        EXPECT_EQ(daemonrun::ReadAll("/var/ostrel/script.verbs"), "start\njoin\n");
        EXPECT_TRUE(daemonrun::LegacyPing()) << daemonrun::ReadAll(daemonrun::kLog);
        EXPECT_NE(access("/var/ostrel/QHN_HOSTENLIST_IN_PROGRESS", F_OK), 0);
        const std::string ldapConf = daemonrun::ReadAll("/etc/ostrel/openldap/ldap.conf");
        EXPECT_NE(ldapConf.find("BASE\t" + dc_.baseDn() + "\n"), std::string::npos) << ldapConf;
        EXPECT_EQ(r.err.find("Problem updating LDAP config"), std::string::npos) << r.err;
        // The Kerberos configuration now names the realm's KDC; the
        // administrator's file is kept beside it.
        EXPECT_EQ(access("/etc/krb5.conf.pre_qhn", F_OK), 0);
        EXPECT_NE(daemonrun::ReadAll("/etc/krb5.conf").find("# BEGIN idlinkd realms"), std::string::npos);

        programrun::Result again = Join({"-w", domain()});
        EXPECT_EQ(again.status, 11) << again.err;
        EXPECT_NE(again.err.find("Error: this computer is already joined to the domain.\nUse hostdelist first."),
                  std::string::npos)
            << again.err;

        daemonrun::KillDaemon();
        HostdelistOptions leave;
        leave.user = "Administrator";
        leave.password = Shredder(dc_.adminPassword());
        leave.remove = true;
        setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
        HostdelistDomain(leave);
        EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
      });
}

TEST_F(HostenlistDc, FailedJoinsKeepTheKerberosConfiguration) {
  AsHost([&] {
    const std::string before = daemonrun::ReadAll("/etc/krb5.conf");
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string err;
    } cases[] = {
        {{"-y", "-u", "Administrator", "-p", "Wrong-Pw.0000", "-w", domain()}, 19,
         "Error: Invalid user or password"},
        {{"-y", "-u", "Administrator", "-p", "x", "-w", "nosuch.test"}, 18,
         "Cannot find an Active Directory domain named 'nosuch.test'"},
        // A named zone's computer profile needs the zone's schema: refused.
        {{"-y", "-u", "Administrator", "-p", dc_.adminPassword(), "-z", "z1", domain()}, 157,
         "this version joins in Zonefree mode only"},
    };
    for (const Case& c : cases) {
      programrun::Result r = RunProgram(HOSTENLIST, c.args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(daemonrun::ReadAll("/etc/krb5.conf"), before);
      EXPECT_NE(access("/etc/krb5.conf.pre_qhn", F_OK), 0);
      EXPECT_NE(access("/var/ostrel/script.verbs", F_OK), 0) << "no daemon started";
    }
    EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
  });
}

TEST_F(HostenlistDc, ServicePrincipalOfASpareUser) {
  const std::string spare = "sp" + name_;
  AsHost([&] {
    ASSERT_EQ(SambaTool({"user", "create", spare, "Spare-Pw.4711"}).status, 0);
    ASSERT_EQ(SambaTool({"spn", "add", "host/" + fqdn(name_), spare}).status, 0);
    programrun::Result r = Join({"-i", "-w", domain()});
    EXPECT_EQ(r.status, 160) << r.err;
    EXPECT_NE(r.err.find("Each SPN must be unique across the forest."), std::string::npos) << r.err;
    r = Join({"-i", "-d", "-w", domain()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(SambaTool({"user", "show", spare}).status, 0);
    SambaTool({"user", "delete", spare});
  });
}

TEST_F(HostenlistDc, PrecreatedAccountsJoinSelfServe) {
  const std::string second = harness::FreshComputerName("he");
  AsHost(
      [&] {
        // An account preset by another tool.
        torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
        Out preset = torvictest::RunToolOutput({"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/admin.cc", "KRB5_CONFIG=" + dc_.krb5Conf(),
                           "/usr/sbin/adcli", "preset-computer", "--domain=" + domain(),
                           "--domain-controller=" + dc_.host(), "--login-ccache=FILE:/tmp/admin.cc", name_});
        if (preset.status == 127) GTEST_SKIP() << "adcli is not installed";
        ASSERT_EQ(preset.status, 0) << preset.out;
        programrun::Result r = RunProgram(HOSTENLIST, {"-y", "-i", "-S", "-w", domain()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-k", "-t", "/etc/krb5.keytab", "-c", "FILE:/tmp/m.cc",
                          Upper(name_) + "$@" + dc_.realm()});
        EXPECT_EQ(kinit.status, 0) << kinit.out;

        // A precreate by a plain user: the account takes the lower-cased name.
        programrun::Result p = Join({"-P", "-n", second, "-w", domain()}, 65534);
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        EXPECT_NE(p.out.find("Precreate computer in domain:" + domain() + ", zone:Zonefree successful"),
                  std::string::npos)
            << p.out;
        Out k2 = torvictest::RunToolOutput({"/usr/bin/kinit", "-c", "FILE:/tmp/m2.cc", Upper(second) + "$@" + dc_.realm()}, second + "\n");
        EXPECT_EQ(k2.status, 0) << k2.out;
      },
      {second});
}

TEST_F(HostenlistDc, InterruptedJoinLeavesNothing) {
  AsHost([&] {
    harness::SyslogCatcher log;
    std::vector<std::string> args = {"-y", "-i", "-u", "Administrator", "-p", dc_.adminPassword(), "-w", domain()};
    std::vector<char*> argv{const_cast<char*>(HOSTENLIST)};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      close(err[0]);
      harness::ExecOrReport(HOSTENLIST, argv.data());
    }
    close(err[1]);
    // Once the tool has its interrupt handler, interrupt it.
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      std::ifstream in(status);
      std::string line;
      while (std::getline(in, line))
        if (line.compare(0, 7, "SigCgt:") == 0) caught = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
      if (!caught) usleep(200);
    }
    ASSERT_TRUE(caught);
    kill(pid, SIGINT);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 8) << text;
    EXPECT_NE(text.find("Join is aborted."), std::string::npos) << text;
    EXPECT_NE(SambaTool({"computer", "show", name_}).status, 0);
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    EXPECT_EQ(klist.out.find(Upper(name_) + "$"), std::string::npos) << klist.out;
    EXPECT_NE(access("/var/ostrel/kset.domain", F_OK), 0);
    EXPECT_NE(access("/var/ostrel/kset.host", F_OK), 0);
    EXPECT_EQ(access("/etc/krb5.conf", F_OK), 0) << "the Kerberos configuration is back";
    EXPECT_NE(access("/etc/krb5.conf.pre_qhn", F_OK), 0);
    EXPECT_TRUE(log.saw("Operation/command aborted by user", 3000));
  }, {}, "", [](harness::Isolated& iso) { iso.privateDevices(); });
}

TEST_F(HostenlistDc, LongHostNameGetsAShortAccountName) {
  name_ = harness::FreshComputerName("he", 20);
  AsHost(
      [&] {
        programrun::Result r = Join({"-i", "-w", domain()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Using LDAP to create computer name larger than 15 characters."), std::string::npos)
            << r.err;
        Out show = SambaTool({"computer", "show", Upper(name_.substr(0, 15)) + "$"});
        EXPECT_NE(show.out.find("sAMAccountName: " + Upper(name_.substr(0, 15)) + "$"), std::string::npos)
            << show.out;
        SambaTool({"computer", "delete", Upper(name_.substr(0, 15))});
      },
      {Upper(name_.substr(0, 15))});
}

TEST_F(HostenlistDc, PostJoinScriptRunsOnlyWhenTrusted) {
  struct Case {
    mode_t mode;
    bool runs;
  } cases[] = {{0755, true}, {0775, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    name_ = harness::FreshComputerName("he");
    AsHost(
        [&] {
          programrun::Result r = Join({"-i", "-w", domain()});
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(access("/var/ostrel/postjoin.ran", F_OK) == 0, c.runs);
        },
        {}, "",
        [&](harness::Isolated& iso) {
          iso.file("/usr/share/ostrel/bin/ad_postjoin.sh", "#!/bin/sh\ntouch /var/ostrel/postjoin.ran\n", c.mode);
        });
  }
}

// A join whose daemon does not come up is a failure, and its one audit
// event says so with the final code.
TEST_F(HostenlistDc, DaemonThatDoesNotStartFailsTheRun) {
  struct Case {
    const char* what;
    std::string script, conf;
    int status;
    std::string err, description;
  } cases[] = {
      {"script fails", "#!/bin/sh\nexit 1\n", "", 15, "Error: could not start /usr/share/ostrel/bin/ostrel",
       "failed to start idlinkd"},
      {"no wait time, no daemon", "#!/bin/sh\nexit 0\n", "hostenlist.idlinkd.wait.seconds: 0\n", 6,
       "Error: Failed to start idlinkd within given wait time (in seconds) - 0", "Other misc errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    name_ = harness::FreshComputerName("he");
    AsHost(
        [&] {
          harness::SyslogCatcher log;
          programrun::Result r = Join({"-i", "-w", domain()});
          EXPECT_EQ(r.status, c.status) << r.out << r.err;
          EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
          EXPECT_TRUE(log.saw(c.description, 3000));
          for (const std::string& m : log.messages()) EXPECT_EQ(m.find("|2100|"), std::string::npos) << m;
        },
        {}, "",
        [&](harness::Isolated& iso) {
          iso.privateDevices();
          iso.file("/usr/share/ostrel/bin/ostrel", c.script, 0755);
          iso.file("/etc/ostrel/ostrel.conf", std::string(kConf) + c.conf);
        });
  }
}

// The data directory of a stopped daemon as the pre-staged cache: its
// caches are taken and kept, and the join says so.
TEST_F(HostenlistDc, PrestagedCacheIsTakenAndKept) {
  AsHost([&] {
    mkdir("/tmp/stage", 0755);
    for (const char* name : {"gc.cache", "dc.cache"}) {
      torvic::DBStore s;
      s.open(std::string("/tmp/stage/") + name, torvic::DB_CREATE);
      torvic::DBRecord rec;
      rec.guid = "00112233445566778899aabbccddeeff";
      rec.stored = zolt::Now();
      torvic::ADObject o;
      o["cn"] = std::string("staged in ") + name;
      rec.data = o.serialize();
      s.put({"staged"}, rec);
      s.close();
    }
    programrun::Result r = Join({"-V", "-E", "/tmp/stage", "-w", domain()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Use pre-staged cache."), std::string::npos) << r.err;
    for (const char* name : {"gc.cache", "dc.cache"}) {
      torvic::DBStore s;
      s.open(std::string("/var/ostrel/") + name, torvic::DB_READONLY);
      torvic::DBRecord rec;
      ASSERT_TRUE(s.get("staged", &rec)) << name;
      torvic::ADObject o;
      o["cn"] = std::string("staged in ") + name;
      EXPECT_EQ(rec.data, o.serialize());
    }
    EXPECT_EQ(access("/var/ostrel/.prestage.success", F_OK), 0);
  });
}

}  // namespace
