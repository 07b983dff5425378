// cachepurge against the daemon program on the test DC: what is asked for,
// the report, the refusals while the daemon is down, the files it removes
// itself when the flush is confirmed, the name-service cache flush, the
// post-command hooks and the audit-trail events.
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

// Stand-ins for nscd and the auditing half's flush tool: they record calls.
const char kNscd[] = "#!/bin/sh\necho \"$*\" >> /var/ostrel/nscd.calls\n";
const char kAuditpurge[] = "#!/bin/sh\necho run >> /var/ostrel/auditpurge.calls\n";
const char kDns[] = "DNS cache flushed successfully.\n";
const char kAuth[] = "Authorization cache store flushed successfully.\n";
const char kExpired[] = "GC and DC caches expired successfully.\n";
const char kFlushed[] = "GC and DC caches flushed successfully.\n";
const char kNscdCall[] = "-i passwd -i group\n";

class CachepurgeDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), [&] {
      ASSERT_TRUE(std::ofstream("/var/run/nscd/nscd.pid") << getpid() << "\n");
      body();
    }, [](harness::Isolated& iso) {
      iso.passable(OSTREL_BINARY_DIR)
          .file("/usr/sbin/nscd", kNscd, 0755)
          .file("/usr/sbin/auditpurge", kAuditpurge, 0755)
          .tmpfs("/var/run/nscd");
    });
  }
};

void Touch(const std::string& path) { std::ofstream(path) << "x"; }
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST_F(CachepurgeDc, DaemonDownRefusedUnlessConfirmed) {
  InHost([] {
    Touch("/var/ostrel/dc.cache");
    Touch("/var/ostrel/gc.cache");
    Touch("/var/ostrel/pj.cache");
    Result r = RunProgram(CACHEPURGE, {});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err,
              "Error: Ostrel is not running.\nFlush all caches will cause no AD user to be able "
              "to login.\nIf this is intended, please run \"cachepurge -f -y\"\n");
    EXPECT_EQ(r.out, "");
    r = RunProgram(CACHEPURGE, {"-f"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_TRUE(Exists("/var/ostrel/dc.cache") && Exists("/var/ostrel/pj.cache"));

    // Confirmed, with expiry only: nothing to remove.
    r = RunProgram(CACHEPURGE, {"-f", "-y", "-e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExpired);
    EXPECT_TRUE(Exists("/var/ostrel/dc.cache") && Exists("/var/ostrel/pj.cache"));
    EXPECT_FALSE(Exists("/var/ostrel/nscd.calls"));

    // Confirmed with the defaults: the cache files go, missing ones are no
    // error, and the name-service cache is flushed.
    r = RunProgram(CACHEPURGE, {"-f", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kDns) + kAuth + kFlushed);
    EXPECT_FALSE(Exists("/var/ostrel/dc.cache"));
    EXPECT_FALSE(Exists("/var/ostrel/gc.cache"));
    EXPECT_FALSE(Exists("/var/ostrel/pj.cache"));
    EXPECT_EQ(ReadAll("/var/ostrel/nscd.calls"), kNscdCall);
    // The hooks ran after the success whose kinds the default mask holds
    // (objects and authorization data), not after the expiry.
    EXPECT_EQ(ReadAll("/var/ostrel/auditpurge.calls"), "run\n");
  });
}

TEST_F(CachepurgeDc, FlushesReportsHooksAndEvents) {
  InHost([] {
    Start();
    Result r = RunProgram(CACHEPURGE, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kDns) + kAuth + kExpired);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(LogCountWritten("Flushing Cache ", 1, 3000), 1);
    EXPECT_FALSE(Exists("/var/ostrel/nscd.calls"));
    EXPECT_EQ(ReadAll("/var/ostrel/auditpurge.calls"), "run\n");
    EXPECT_EQ(LogCountWritten("|Quorvane Commands|2600|user=root", 1, 3000), 1) << ReadAll(kLog);

    // -e -o: the object flush alone, then the name-service cache.
    r = RunProgram(CACHEPURGE, {"-e", "-o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFlushed);
    EXPECT_EQ(ReadAll("/var/ostrel/nscd.calls"), kNscdCall);

    // One object by GUID; an empty GUID flushes the whole caches.
    const std::string guid = "00112233-4455-6677-8899-aabbccddeeff";
    r = RunProgram(CACHEPURGE, {"-O", guid, "-f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Object with GUID \"" + guid + "\" flushed from DC and GC caches "
                                                    "successfully.\n");
    r = RunProgram(CACHEPURGE, {"-O", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Object with GUID \"\" flushed from DC and GC caches successfully.\n");

    // Kinds without a report line, outside the hook mask: no hook.
    std::string before = ReadAll("/var/ostrel/auditpurge.calls");
    r = RunProgram(CACHEPURGE, {"-t", "-b", "-H"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadAll("/var/ostrel/auditpurge.calls"), before);
    r = RunProgram(CACHEPURGE, {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The Quorvane Connector information has been flushed successfully.\n");

    // The verbose summary.
    r = RunProgram(CACHEPURGE, {"-a", "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Options\n------------\nforce: no\nverbose: yes\nauth: yes\ndns: no\n"
                         "object: no\nobject guid: <null>\nFlushing Cache ... \n"),
              std::string::npos)
        << r.err;
  });
}

// A hook mask with a value of no known kind: reported in verbose mode only,
// the other values still count.
TEST_F(CachepurgeDc, HookMaskFromTheSetting) {
  InDaemonNamespace(ZoneConf(dc_, "cli.hook.cachepurge.cache: x t\n"), [] {
    Start();
    Result r = RunProgram(CACHEPURGE, {"-t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll("/var/ostrel/auditpurge.calls"), "run\n");
    r = RunProgram(CACHEPURGE, {"-a", "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Invalid cache type.\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("/var/ostrel/auditpurge.calls"), "run\n");
  }, [](harness::Isolated& iso) {
    iso.passable(OSTREL_BINARY_DIR).file("/usr/sbin/auditpurge", kAuditpurge, 0755);
  });
}

}  // namespace
