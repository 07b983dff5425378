// The name-service monitor on an isolated host with the real hook scripts:
// the repair cycle when the hook was lost, trust in an unchanged switch
// file, the administrator's marker, the audit control tool's lock, the
// joined flag, a missing switch file, and a host without the directory
// client, where it only logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "daemons/auditsvcd/auditor.h"
#include "ravlo/host_paths.h"
#include "tests/daemons/auditsvcd/log_lines.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/error_util.h"
#include "zolt/osport.h"
#include "zolt/setting.h"

namespace {

using ravlotest::Slurp;

const char kSwitch[] = "# switch\npasswd:         files systemd\ngroup:          files\n";
const char kShells[] = "# shells\n/bin/sh\n";
const char* const kNscdCalls = "/var/pellum/nscd.calls";
const char* const kCycle = "Do disable and enable cycle";

// Counts the requests to the name-service cache daemon, by word.
std::string NscdStandIn() {
  return std::string("#!/bin/sh\necho \"$1\" >> ") + kNscdCalls + "\n";
}

void OnHost(bool installed, const std::function<void()>& body, const std::string& conf = "") {
  const std::string scripts = std::string(OSTREL_SOURCE_DIR) + "/platform/hookscripts/";
  harness::Isolated iso = ravlotest::Host();
  iso.bind(ravlo::NSS_CONFIG_SCRIPT, scripts + "autoedit_default_nss.pl");
  iso.bind(ravlo::SVCCFG_CONFIG_SCRIPT, scripts + "autoedit_default_svccfg.pl");
  iso.file(ravlo::NSCD_SCRIPT_QHN, NscdStandIn(), 0755);
  iso.file(ravlo::NSCD_SCRIPT_PLAIN, NscdStandIn(), 0755);
  iso.file("/etc/nsswitch.conf", kSwitch);
  iso.file("/etc/shells", kShells);
  iso.file("/usr/bin/pellum", "wrapper", 04755);
  iso.file("/etc/pellum/pellum.conf", logtest::Settings("DEBUG") + conf);
  if (installed) iso.file("/usr/sbin/idlinkd", "", 0755);
  EXPECT_TRUE(iso.run([&] {
    logtest::Reload();
    body();
  }));
}

int NscdCalls() {
  std::string calls = Slurp(kNscdCalls);
  int n = 0;
  for (size_t at = 0; (at = calls.find("restartandflush\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

// The request runs in the background: waits (at most 10 s) for the count.
int NscdCallsReaching(int want) {
  for (int i = 0; i < 1000 && NscdCalls() < want; ++i) usleep(10000);
  return NscdCalls();
}

bool Hooked() { return Slurp("/etc/nsswitch.conf").find("pellum") != std::string::npos; }

TEST(NssMonitor, ALostHookIsRepairedAndAnUnchangedFileIsTrusted) {
  ISOLATED_OR_SKIP();
  OnHost(true, [] {
    Varmont::Auditor auditor;
    auditor.monitorNssConf();
    EXPECT_EQ(logtest::Lines(kCycle), 1);
    EXPECT_TRUE(Hooked());
    EXPECT_EQ(NscdCallsReaching(1), 1);
    EXPECT_EQ(logtest::Lines("Can't complete the unhook and hook cycle"), 0);
    // The repaired file is seen as changed once; hooked, no cycle.
    auditor.monitorNssConf();
    EXPECT_EQ(logtest::Lines("/etc/nsswitch.conf has been changed."), 1);
    int asked = logtest::Lines("--is_nss_active returns");
    auditor.monitorNssConf();
    EXPECT_EQ(logtest::Lines("--is_nss_active returns"), asked);
    EXPECT_EQ(logtest::Lines(kCycle), 1);
    EXPECT_EQ(NscdCalls(), 1);
    // Rewritten without the auditing source: noticed, repaired again.
    ravlotest::Spit("/etc/nsswitch.conf", std::string(kSwitch) + "# rewritten\n");
    auditor.monitorNssConf();
    EXPECT_EQ(logtest::Lines(kCycle), 2);
    EXPECT_TRUE(Hooked());
    EXPECT_EQ(NscdCallsReaching(2), 2);
  });
}

TEST(NssMonitor, TheJoinedFlagNeedsBothSettingsAndNoJoinInProgress) {
  ISOLATED_OR_SKIP();
  struct Case {
    bool host, domain, inProgress, joined;
  } cases[] = {{true, true, false, true},
               {true, true, true, false},
               {true, false, false, false},
               {false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.host) + std::to_string(c.domain) + std::to_string(c.inProgress));
    OnHost(true, [&c] {
      if (c.host) ravlotest::Spit("/var/ostrel/kset.host", "h1\n");
      if (c.domain) ravlotest::Spit("/var/ostrel/kset.domain", "example.test\n");
      if (c.inProgress) ravlotest::Spit(zolt::JOIN_IN_PROGRESS_MARKER, "");
      Varmont::Auditor auditor;
      auditor.monitorNssConf();
      EXPECT_EQ(logtest::Lines("--is_nss_normal --not_joined returns"), c.joined ? 0 : 1);
      EXPECT_EQ(logtest::Lines("--is_nss_normal returns"), c.joined ? 1 : 0);
    });
  }
}

TEST(NssMonitor, NothingChangesWhenItMustNotRepair) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    bool installed;
    std::function<void()> before;
    const char* line;
  } cases[] = {
      {"marker", true, [] { ravlotest::Spit(ravlo::UNHOOK_MARKER, ""); },
       "Auditing purposely disabled. Do not enable audit automatically."},
      {"no directory client", false, [] {},
       "The directory client is not installed: no name-service hook to repair."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnHost(c.installed, [&c] {
      c.before();
      Varmont::Auditor auditor;
      for (int i = 0; i < 2; ++i) auditor.monitorNssConf();
      EXPECT_EQ(logtest::Lines(c.line), 2);
      EXPECT_EQ(logtest::Lines(kCycle), 0);
      EXPECT_EQ(Slurp("/etc/nsswitch.conf"), kSwitch);
      EXPECT_EQ(Slurp("/etc/shells"), kShells);
      EXPECT_EQ(NscdCalls(), 0);
      // The lock was released: another holder gets it.
      int result = -2;
      int fd = ZoltLock("/var/run/auditmode.lock", &result, 0600);
      EXPECT_EQ(result, 0);
      close(fd);
    });
  }
}

TEST(NssMonitor, TheAuditControlToolsLockEndsTheRun) {
  ISOLATED_OR_SKIP();
  OnHost(true, [] {
    // The holder is forked before the auditor starts its threads.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    if (holder == 0) {
      int result = -1;
      ZoltLock("/var/run/auditmode.lock", &result, 0600);
      char c = result == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
      Varmont::Auditor auditor;
      auditor.monitorNssConf();
    }
    EXPECT_EQ(logtest::Lines("Lock file (/var/run/auditmode.lock) is owned by some process "
                             "already."),
              1);
    EXPECT_FALSE(Hooked());
    EXPECT_EQ(write(done[1], "x", 1), 1);
    waitpid(holder, nullptr, 0);
  });
}

TEST(NssMonitor, AMissingSwitchFileThrows) {
  ISOLATED_OR_SKIP();
  OnHost(true, [] {
    Varmont::Auditor auditor;
    ASSERT_EQ(unlink("/etc/nsswitch.conf"), 0);
    try {
      auditor.monitorNssConf();
      ADD_FAILURE() << "no exception";
    } catch (const zolt::SystemException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Fail to get stat of /etc/nsswitch.conf.: No such file or directory");
    }
  });
}

}  // namespace
