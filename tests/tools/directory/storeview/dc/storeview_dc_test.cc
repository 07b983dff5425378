// storeview beside the daemon program on the test DC: refused while the
// daemon runs, the live dump by the daemon, the offline dump of what the
// daemon cached, and the reorganisation through a service script that stops
// and starts the real daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

// The service script: stop ends the daemon of the pid file and waits for
// it; start runs the daemon program, which returns once it runs.
std::string ServiceScript() {
  return std::string(
             "#!/bin/sh\n"
             "case \"$1\" in\n"
             "  stop) pid=$(cat /var/run/idlinkd.pid 2>/dev/null)\n"
             "        [ -n \"$pid\" ] || exit 0\n"
             "        kill -TERM \"$pid\" 2>/dev/null || exit 0\n"
             "        n=0; while kill -0 \"$pid\" 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; "
             "n=$((n+1)); done\n"
             "        ! kill -0 \"$pid\" 2>/dev/null ;;\n"
             "  start) exec '") +
         kDaemon + "' </dev/null >/dev/null 2>&1 ;;\n"
                   "esac\n";
}

class StoreviewDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    // A host SID, so that the tools can tell the daemon's state (its
    // account need not exist for that).
    InDaemonNamespace(ZoneConf(dc_, "kset.hostsid: S-1-5-21-1-2-3-4242\n"), body, [](harness::Isolated& iso) {
      iso.passable(OSTREL_BINARY_DIR).file("/usr/share/ostrel/bin/ostrel", ServiceScript(), 0755);
    });
  }
};

bool AliceAnswered() {
  try {
    torvic::LocalRpcSession s(kSocket1, false, false);
    auto user = s.getUser("alice", torvic::UNIX_ONLY);
    return user && user->unixName() == "alice";
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(StoreviewDc, LiveOfflineAndReorganised) {
  InHost([] {
    Start();
    ASSERT_TRUE(AliceAnswered());
    const char kShutdown[] =
        "Hestrane must be shutdown before running this command\n"
        "Please run \"/usr/share/ostrel/bin/ostrel stop\"\n";
    Result r = RunProgram(STOREVIEW, {});
    EXPECT_EQ(r.status, 156);
    EXPECT_EQ(r.err, kShutdown);
    // The live dump: root only, into a root-only file the daemon writes.
    r = RunProgram(STOREVIEW, {"-L", "-o", "/var/ostrel/live"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/var/ostrel/live", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_NE(daemonrun::ReadAll("/var/ostrel/live").find("alice"), std::string::npos);
    r = RunProgram(STOREVIEW, {"-L", "-o", "/tmp/live2"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    r = RunProgram(STOREVIEW, {"-L"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "A output file needs to be set by -o/--outputfile while -L/--live is used\n");

    // Stopped: the offline dump shows alice's object.
    ASSERT_EQ(system("/usr/share/ostrel/bin/ostrel stop"), 0);
    r = RunProgram(STOREVIEW, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("alice"), std::string::npos);
    r = RunProgram(STOREVIEW, {"-L", "-o", "/var/ostrel/live3"});
    EXPECT_EQ(r.status, 13);

    // The reorganisation stops nothing more, rewrites the files and brings
    // the daemon back, which answers for alice.
    Start();
    r = RunProgram(STOREVIEW, {"-r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/var/ostrel/dc.cache...complete\n"), std::string::npos) << r.out;
    EXPECT_TRUE(WaitFor([] { return LegacyPing(); }));
    EXPECT_TRUE(AliceAnswered());
  });
}

}  // namespace
