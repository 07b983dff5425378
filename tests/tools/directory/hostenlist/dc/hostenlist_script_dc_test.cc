// The scripts a join runs have a time limit: a script that never ends
// (it and its child ignore SIGTERM) is ended with its child, and the run
// fails with a clear error instead of hanging.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "harness/proc_stats.h"
#include "harness/syslog_catcher.h"
#include "tests/tools/directory/hostenlist/dc/hostenlist_dc_fixture.h"

namespace {

using namespace hostenlisttest;

// Records its pid and its child's, then waits for the child for ever.
const char kHang[] =
    "trap '' TERM\n"
    "echo $$ >> /var/ostrel/hang.pids\n"
    "sleep 100000 &\n"
    "echo $! >> /var/ostrel/hang.pids\n"
    "wait\n";

TEST_F(HostenlistDc, ScriptsThatNeverEndAreStopped) {
  const std::string startDaemon =
      "start) exec '" + std::string(daemonrun::kDaemon) + "' </dev/null >/dev/null 2>&1 ;;\n";
  struct Case {
    const char* what;
    std::string service, postJoin;
    int status;
    std::string err;
    std::string description;  // of the run's audit event, when it goes to syslog (no daemon to take it)
  } cases[] = {
      {"service script start", std::string("#!/bin/sh\n") + kHang, "", 15,
       "Error: /usr/share/ostrel/bin/ostrel start did not end within 2 seconds and was stopped "
       "(setting \"join.script.timeout\").\nError: could not start /usr/share/ostrel/bin/ostrel",
       "failed to start idlinkd"},
      {"service script join", "#!/bin/sh\ncase \"$1\" in\n" + startDaemon + "join)\n" + kHang + ";;\nesac\n", "", 6,
       "Error: /usr/share/ostrel/bin/ostrel join did not end within 2 seconds and was stopped", ""},
      {"post-join script", "#!/bin/sh\ncase \"$1\" in\n" + startDaemon + "esac\nexit 0\n",
       std::string("#!/bin/sh\n") + kHang, 6,
       "Error: /usr/share/ostrel/bin/ad_postjoin.sh did not end within 2 seconds and was stopped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsFreshHost(
        [&] {
          harness::SyslogCatcher log;
          const auto start = std::chrono::steady_clock::now();
          programrun::Result r = Join({"-i", "-w", domain()});
          const auto took = std::chrono::steady_clock::now() - start;
          EXPECT_EQ(r.status, c.status) << r.out << r.err;
          EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
          // The limit, the grace and the join itself; a script left running
          // would hold the tool's output open until the runner's kill.
          EXPECT_LT(took, std::chrono::seconds(30));
          if (!c.description.empty()) {
            EXPECT_TRUE(log.saw(c.description, 3000));
            for (const std::string& m : log.messages()) EXPECT_EQ(m.find("|2100|"), std::string::npos) << m;
          }
          std::ifstream pids("/var/ostrel/hang.pids");
          std::vector<int> seen;
          for (int pid; pids >> pid;) seen.push_back(pid);
          ASSERT_EQ(seen.size(), 2u) << "the script and its child ran";
          for (int pid : seen) EXPECT_TRUE(harness::ProcEnded(pid)) << pid;
        },
        [&](harness::Isolated& iso) {
          iso.privateDevices();
          iso.file("/etc/ostrel/ostrel.conf", std::string(kConf) + "join.script.timeout: 2\n");
          iso.file("/usr/share/ostrel/bin/ostrel", c.service, 0755);
          if (!c.postJoin.empty()) iso.file("/usr/share/ostrel/bin/ad_postjoin.sh", c.postJoin, 0755);
        });
  }
}

}  // namespace
