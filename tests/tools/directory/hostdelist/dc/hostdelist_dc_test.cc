// hostdelist on hosts freshly joined to the test DC by hostenlist, each a
// host of a fresh name in namespaces of its own. "/var" is a private
// overlay there and the data directory a plain directory of it, so that the
// leave may really remove it; the daemon's log, the service script's verbs
// and the mapper calls are kept under "/var/quorvane", which the leave
// leaves alone. Program runs never step the clock (sntp.enabled is false);
// the clock step of the leave worker is tested in this process through the
// stand-in host clock.
#include <dirent.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libulmo/dc/host_clock.h"
#include "tests/tools/directory/common/joined_host.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/common/std_capture.h"
#include "tests/tools/directory/hostdelist/dir_names.h"
#include "tools/directory/hostdelist/leave.h"

namespace {

using hostdelisttest::Names;

using programrun::Result;
using programrun::RunProgram;
using daemonrun::ReadAll;
using joinedhost::Out;

const char kLog[] = "/var/quorvane/idlinkd.log";
const char kVerbs[] = "/var/quorvane/script.verbs";
const char kMapperCalls[] = "/var/quorvane/mapper.calls";
const char kMapperStatus[] = "/var/quorvane/mapper.status";

const char kConf[] =
    "log: DEBUG\n"
    "logger.destination: /var/quorvane/idlinkd.log\n"
    "logger.file.flush.frequency: 0\n"
    "krb5.idlinkd.autoedit: true\n"
    "hostenlist.idlinkd.wait.seconds: 30\n"
    "sntp.enabled: false\n"
    "gp.mappers.timeout: 1\n";

void Prepare(harness::Isolated& iso) {
  iso.overlay("/var");
  iso.file("/etc/ostrel/ostrel.conf", kConf);
  // "leave" stops the daemon and its watchdog, as the real script does.
  iso.file("/usr/share/ostrel/bin/ostrel",
           "#!/bin/sh\necho \"$1\" >> /var/quorvane/script.verbs\n"
           "case \"$1\" in\n"
           "start) exec '" + std::string(daemonrun::kDaemon) + "' </dev/null >/dev/null 2>&1 ;;\n"
           "leave) fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" >> /var/quorvane/leave.fds\n"
           "  kill $(cut -d' ' -f1 /var/ostrel/agentguard.args) $(cat /var/run/idlinkd.pid) 2>/dev/null ;;\n"
           "esac\nexit 0\n",
           0755);
  iso.file("/usr/share/ostrel/bin/nscdrestart.sh", "#!/bin/sh\necho \"$1\" >> /var/quorvane/nscd.calls\n", 0755);
  iso.file("/usr/share/ostrel/mappers/runmappers",
           "#!/bin/sh\necho \"$*\" >> /var/quorvane/mapper.calls\n"
           "exit $(cat /var/quorvane/mapper.status 2>/dev/null || echo 0)\n",
           0755);
}

// The data directory as a plain directory of the private "/var".
void PlainDataDirectory() {
  ASSERT_EQ(umount2("/var/ostrel", MNT_DETACH), 0);
  ASSERT_EQ(system("rm -rf /var/ostrel && mkdir -m 0755 /var/ostrel"), 0);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class HostdelistDc : public joinedhost::JoinedHost {
 protected:
  void Leaving(const std::function<void()>& body) {
    AsFreshHost(
        [&] {
          PlainDataDirectory();
          body();
        },
        Prepare);
  }

  void JoinOrFail() {
    programrun::Result r = Join({"-w", domain()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  std::vector<std::string> Admin() { return {"-u", "Administrator", "-p", dc_.adminPassword()}; }

  // The computer's userAccountControl, -1 when it is gone.
  long AccountControl() {
    joinedhost::Out show = SambaTool({"computer", "show", name_, "--attributes=userAccountControl"});
    const size_t p = show.out.find("userAccountControl: ");
    if (show.status != 0 || p == std::string::npos) return -1;
    return std::stol(show.out.substr(p + 20));
  }

  bool StillJoined() { return ReadAll("/var/ostrel/kset.domain").find(domain()) != std::string::npos; }
};

TEST_F(HostdelistDc, LeavesDisablingThenDeletingTheAccount) {
  Leaving([&] {
    JoinOrFail();
    const std::string conf = std::string(kConf) + "# before the join\n";
    std::ofstream("/etc/ostrel/ostrel.conf.pre_qhn") << conf;
    mkdir("/etc/ostrel/openldap", 0755);
    std::ofstream("/etc/ostrel/openldap/ldap.conf.pre_qhn") << "BASE before\n";
    ASSERT_EQ(access("/etc/krb5.conf.pre_qhn", F_OK), 0);
    // Setting files the leave does not clear, and others.
    std::ofstream("/var/ostrel/kset.dc.example") << "dc1." << domain();
    std::ofstream("/var/ostrel/kset.keep") << "kept";
    std::ofstream("/var/ostrel/other.file") << "gone";

    Result r = RunProgram(HOSTDELIST, Admin());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Left domain.\n");
    EXPECT_EQ(r.err, "");
    const long uac = AccountControl();
    ASSERT_GE(uac, 0) << "disabled, not deleted";
    EXPECT_EQ(uac & 0x2, 0x2);
    // The data directory holds only the setting files, kept for a later join.
    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    const std::set<std::string> kept = Names("/var/ostrel/previous");
    EXPECT_EQ(kept.count("kset.dc.example"), 1u) << kept.size();
    EXPECT_EQ(kept.count("kset.keep"), 1u) << kept.size();
    for (const std::string& n : kept) EXPECT_EQ(n.compare(0, 5, "kset."), 0) << n;
    EXPECT_EQ(ReadAll("/var/ostrel/previous/kset.keep"), "kept");
    // The domain controller ones are also put into /tmp for the next join.
    EXPECT_EQ(ReadAll("/tmp/kset.dc.example"), "dc1." + domain());
    // The saved copies are back; so is the administrator's Kerberos file.
    EXPECT_EQ(ReadAll("/etc/ostrel/ostrel.conf"), conf);
    EXPECT_EQ(ReadAll("/etc/ostrel/openldap/ldap.conf"), "BASE before\n");
    EXPECT_NE(access("/etc/ostrel/ostrel.conf.pre_qhn", F_OK), 0);
    EXPECT_NE(access("/etc/krb5.conf.pre_qhn", F_OK), 0);
    EXPECT_EQ(ReadAll(kVerbs), "start\njoin\nleave\n");
    EXPECT_EQ(ReadAll("/var/quorvane/nscd.calls"), "restart\n");
    // Machine policies unmapped once; user policies are off by default.
    const std::string calls = ReadAll(kMapperCalls);
    EXPECT_EQ(Count(calls, "machine unmap "), 1) << calls;
    EXPECT_NE(calls.find(" force\n"), std::string::npos) << calls;
    EXPECT_EQ(Count(calls, "user unmap"), 0) << calls;
    EXPECT_EQ(Count(ReadAll(kLog), "|Quorvane Commands|2200|"), 1) << ReadAll(kLog);
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    EXPECT_EQ(klist.out.find(joinedhost::Upper(name_) + "$"), std::string::npos) << klist.out;

    // Joined again, -r deletes the account.
    JoinOrFail();
    EXPECT_EQ(AccountControl() & 0x2, 0);
    r = RunProgram(HOSTDELIST, {"-r", "-u", "Administrator", "-p", dc_.adminPassword()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(AccountControl(), -1);
    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    EXPECT_EQ(Count(ReadAll(kLog), "|Quorvane Commands|2200|"), 2);
  });
}

TEST_F(HostdelistDc, AWrongPasswordChangesNothing) {
  Leaving([&] {
    JoinOrFail();
    Result r = RunProgram(HOSTDELIST, {"-u", "Administrator", "-p", "Wrong-Pw.0000"});
    EXPECT_EQ(r.status, 19) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: Invalid user or password\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(StillJoined());
    EXPECT_EQ(AccountControl() & 0x2, 0);
    EXPECT_EQ(ReadAll(kVerbs), "start\njoin\n");
    EXPECT_EQ(ReadAll(kMapperCalls).find("unmap"), std::string::npos) << ReadAll(kMapperCalls);
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    EXPECT_NE(klist.out.find(joinedhost::Upper(name_) + "$"), std::string::npos) << klist.out;
    const std::string log = ReadAll(kLog);
    EXPECT_EQ(Count(log, "|Quorvane Commands|2201|"), 1) << log;
    EXPECT_EQ(Count(log, "|Quorvane Commands|2200|"), 0);
    // The password is not in the record of the run: "*" stands for it.
    EXPECT_EQ(log.find("Wrong-Pw.0000"), std::string::npos);
    EXPECT_NE(log.find("|-u Administrator -p *|Username or password is incorrect"), std::string::npos) << log;

    // -R needs no root, and leaves the domain alone.
    r = RunProgram(HOSTDELIST, {"-R"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Restoring all configuration files to pre Ostrel\n");
    EXPECT_TRUE(StillJoined());
  });
}

TEST_F(HostdelistDc, AForcedLeaveIsLocalOnly) {
  Leaving([&] {
    JoinOrFail();
    // The mappers keep answering "busy": with a time limit of one second
    // they are run three times.
    std::ofstream(kMapperStatus) << "149\n";
    // User policies too, once they are not switched off.
    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app) << "gp.user.disabled: false\n";
    Result r = RunProgram(HOSTDELIST, {"-f"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Left domain.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Count(ReadAll(kMapperCalls), "machine unmap "), 3) << ReadAll(kMapperCalls);
    EXPECT_EQ(Count(ReadAll(kMapperCalls), "user unmap * force\n"), 3) << ReadAll(kMapperCalls);
    // Nothing was sent to the directory.
    EXPECT_EQ(AccountControl() & 0x2, 0);
    EXPECT_EQ(ReadAll("/var/quorvane/leave.fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    EXPECT_EQ(klist.out.find(joinedhost::Upper(name_) + "$"), std::string::npos) << klist.out;
    EXPECT_EQ(Count(ReadAll(kLog), "|Quorvane Commands|2200|"), 1) << ReadAll(kLog);
    // Not joined any more: a leave through the domain is refused.
    r = RunProgram(HOSTDELIST, Admin());
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_NE(r.err.find("Machine is not joined to any domain."), std::string::npos) << r.err;
    // A forced one still cleans up: the worker's failure is said, the
    // clean-up's code is the exit.
    r = RunProgram(HOSTDELIST, {"-f"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: this computer is not joined to a domain\n");
    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    EXPECT_EQ(Count(ReadAll(kVerbs), "leave\n"), 2);
  });
}

TEST_F(HostdelistDc, AControllerThatDoesNotAnswer) {
  Leaving([&] {
    JoinOrFail();
    // The domain's controller named by the settings is a closed port.
    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app) << "dns.dc." << domain() << ": 127.0.0.1:1\n";
    Result r = RunProgram(HOSTDELIST, Admin());
    EXPECT_EQ(r.status, 58) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: Unable to connect to domain controller.\nFailed to leave domain.\n");
    EXPECT_TRUE(StillJoined());
    EXPECT_EQ(ReadAll(kVerbs), "start\njoin\n");
    // A forced leave does not need it.
    r = RunProgram(HOSTDELIST, {"-f"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Left domain.\n");
    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    EXPECT_EQ(AccountControl() & 0x2, 0);
  });
}

TEST_F(HostdelistDc, AnExpiredPasswordIsSaid) {
  const std::string user = "hd" + harness::FreshComputerName("x");
  Leaving([&] {
    ASSERT_EQ(SambaTool({"user", "create", user, "Expiring-Pw.4711", "--must-change-at-next-login"}).status, 0);
    JoinOrFail();
    Result r = RunProgram(HOSTDELIST, {"-u", user, "-p", "Expiring-Pw.4711"});
    EXPECT_EQ(r.status, 24) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: " + user + "'s password has expired.\n");
    EXPECT_TRUE(StillJoined());
    SambaTool({"user", "delete", user});
  });
}

TEST_F(HostdelistDc, AnAccountTheUserMayNotChangeIsLeftLocally) {
  struct Case {
    bool remove, noConf;
    int status;
    const char* action;
  } cases[] = {
      {false, false, 0, "disable"},
      {true, false, 0, "delete"},
      {false, true, 27, "disable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.noConf ? " -C" : ""));
    const std::string plain = "hd" + harness::FreshComputerName("u");
    Leaving([&] {
      ASSERT_EQ(SambaTool({"user", "create", plain, "Plain-Pw.4711"}).status, 0);
      JoinOrFail();
      std::vector<std::string> args = {"-u", plain, "-p", "Plain-Pw.4711"};
      if (c.remove) args.push_back("-r");
      if (c.noConf) args.push_back("-C");
      Result r = RunProgram(HOSTDELIST, args);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      std::string err = std::string("Error: you do not have permission to ") + c.action + " the machine account.\n";
      if (!c.noConf)
        err += std::string("Now removing local configuration.\nPlease advise the administrator of the failure to ") +
               c.action + " the machine account.\n";
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(AccountControl() & 0x2, 0) << "the account is as it was";
      // The run is recorded as the failure it is, with the code's text.
      const std::string log = ReadAll(kLog);
      EXPECT_EQ(Count(log, "|Quorvane Commands|2201|"), 1) << log;
      EXPECT_EQ(Count(log, "|Quorvane Commands|2200|"), 0) << log;
      EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
      if (c.noConf) {
        EXPECT_TRUE(StillJoined());
        EXPECT_EQ(ReadAll(kVerbs), "start\njoin\n");
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
        EXPECT_EQ(ReadAll(kVerbs), "start\njoin\nleave\n");
      }
      SambaTool({"user", "delete", plain});
    });
  }
}

TEST_F(HostdelistDc, TheClockIsSetThroughTheSeam) {
  struct Case {
    bool setTime;
    bool reachable;  // the domain's controllers answer
    size_t steps;
    const char* out;
    const char* err;
  } cases[] = {
      {true, true, 1, "Leaving domain\nSetting time\nLeft domain.\n", ""},
      // No controller answers: said, and the leave goes on.
      {true, false, 0, "Leaving domain\nSetting time\nLeft domain.\n", "Could not set time -- leave may fail\n"},
      // Without setTime the clock is not asked at all.
      {false, true, 0, "Leaving domain\nLeft domain.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Leaving([&] {
      JoinOrFail();
      daemonrun::KillDaemon();
      HostdelistOptions o;
      o.user = "Administrator";
      o.password = Shredder(dc_.adminPassword());
      o.passwordGiven = true;
      o.setTime = c.setTime;
      o.verbose = true;
      HostClock clock(-1000);
      int r = -1;
      dircli_test::Captured out =
          dircli_test::Capture([&] { r = leave(o, c.reachable ? domain() : "nosuch." + domain()); });
      EXPECT_EQ(r, 0) << out.err;
      EXPECT_EQ(clock.steps().size(), c.steps);
      if (c.steps > 0) {
        EXPECT_LE(std::labs(clock.offset()), 3L);
      }
      EXPECT_EQ(out.out, c.out);
      EXPECT_EQ(out.err, c.err);
      EXPECT_EQ(AccountControl() & 0x2, 0x2);
    });
  }
}

}  // namespace
