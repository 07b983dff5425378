// linkrestart against the daemon program on the test DC: which requests go
// in which order, the name-service cache flush after a settings reload, the
// failures and the audit-trail events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

// A stand-in for nscd: records its arguments.
const char kNscd[] = "#!/bin/sh\necho \"$*\" >> /var/ostrel/nscd.calls\n";
const char kDnsFlush[] = "Flushing Cache ";
const char kReload[] = "Processing request to reload properties";
const char kModule[] = "Processing request to reload module";
const char kUpdate[] = "Processing request to update config file: slapd.conf";

class LinkrestartDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), body, [](harness::Isolated& iso) {
      iso.passable(OSTREL_BINARY_DIR)
          .file("/usr/sbin/nscd", kNscd, 0755)
          .tmpfs("/var/run/nscd");
    });
  }
};

// The number of lines of `text` in the daemon's log, once written.
int Logged(const std::string& text) { return LogCountWritten(text, 1, 3000); }

TEST_F(LinkrestartDc, RequestsInOrderAndEvents) {
  InHost([] {
    // Without a daemon the DNS flush fails first; with -u the session does.
    Result r = RunProgram(LINKRESTART, {});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "Error: fail to connect idlinkd\n");
    r = RunProgram(LINKRESTART, {"-u"});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "Error: fail to connect idlinkd\n");

    Start();
    // nscd "runs": its pid file names a live process (this one).
    ASSERT_TRUE(std::ofstream("/var/run/nscd/nscd.pid") << getpid() << "\n");
    r = RunProgram(LINKRESTART, {});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Logged(kDnsFlush), 1);
    EXPECT_EQ(Logged(kReload), 1);
    EXPECT_EQ(LogCount(kModule) + LogCount(kUpdate), 0);
    EXPECT_EQ(ReadAll("/var/ostrel/nscd.calls"), "-i passwd -i group\n");
    EXPECT_EQ(Logged("|Quorvane Commands|2500|user=root"), 1) << ReadAll(kLog);
    EXPECT_EQ(Logged("|(none)"), 1);

    // -m alone: the DNS flush and the module, no settings reload, no nscd.
    r = RunProgram(LINKRESTART, {"-m"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(LogCountWritten(kDnsFlush, 2, 3000), 2);
    EXPECT_EQ(Logged(kModule), 1);
    EXPECT_EQ(LogCount(kReload), 1);
    EXPECT_EQ(ReadAll("/var/ostrel/nscd.calls"), "-i passwd -i group\n");

    // -u -c: no DNS flush; the reload, nscd, then the update, which this host
    // cannot do (no managed slapd.conf): 158, its event names the failure.
    r = RunProgram(LINKRESTART, {"-u", "-c"});
    EXPECT_EQ(r.status, 158) << r.err << r.out;
    EXPECT_EQ(r.out, "Error in updating Ostrel managed configuration files: 3\n");
    EXPECT_EQ(LogCount(kDnsFlush), 2);
    EXPECT_EQ(LogCountWritten(kReload, 2, 3000), 2);
    EXPECT_EQ(Logged(kUpdate), 1);
    EXPECT_EQ(ReadAll("/var/ostrel/nscd.calls"), "-i passwd -i group\n-i passwd -i group\n");
    EXPECT_EQ(Logged("|Quorvane Commands|2501|user=root"), 1) << ReadAll(kLog);
    EXPECT_EQ(Logged("|-u -c|Error in updating Ostrel managed configuration file"), 1)
        << ReadAll(kLog);

    // A caller that is not root is refused before anything is sent.
    r = RunProgram(LINKRESTART, {"-m"}, "", 65534);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(LogCount(kModule), 1);
  });
}

// The properties reload failing stops the sequence: the module and the
// update are not asked for.
TEST_F(LinkrestartDc, FailedReloadStopsTheSequence) {
  InHost([] {
    Start();
    // The join as the key set files hold it, and no settings file for the
    // reload to read.
    ASSERT_TRUE(std::ofstream("/var/ostrel/kset.domain") << "example.test\n");
    ASSERT_TRUE(std::ofstream("/var/ostrel/kset.host") << "testhost\n");
    ASSERT_EQ(rename("/etc/ostrel/ostrel.conf", "/etc/ostrel/ostrel.conf.away"), 0);
    Result r = RunProgram(LINKRESTART, {"-c", "-m", "-u"});
    ASSERT_EQ(rename("/etc/ostrel/ostrel.conf.away", "/etc/ostrel/ostrel.conf"), 0);
    EXPECT_EQ(r.status, 156) << r.err << r.out;
    EXPECT_EQ(r.out, "Error in reloading ostrel.conf: 3\n");
    EXPECT_EQ(Logged(kReload), 1);
    EXPECT_EQ(LogCount(kModule) + LogCount(kUpdate), 0);
    EXPECT_EQ(access("/var/ostrel/nscd.calls", F_OK), -1);
  });
}

}  // namespace
