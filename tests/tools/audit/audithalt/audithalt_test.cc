// audithalt run as a program in a private mount namespace against the audit
// daemon's stand-in: its refusals, the no-autostart flag file, the stop
// request and the wait for the daemon's process to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tools/audit/tool_run.h"
#include "harness/tempdir.h"

namespace {

using tooltest::Result;
using tooltest::Run;
using tooltest::Stub;

const std::string kAudithalt = AUDITHALT;
const char kFlag[] = "/var/pellum/noautostart";
const char kPidFile[] = "/var/run/auditsvcd.pid";
constexpr int kNobody = 65534;
const char kStopped[] = "The auditing service daemon stopped successfully.\n";
const char kUnreachable[] = "The auditing service daemon is not running or is not reachable.\n";

harness::Isolated Namespace(const std::string& conf = "") {
  harness::Isolated iso = tooltest::ToolNamespace(conf);
  iso.tmpfs("/var/run").tmpfs("/usr/share/ostrel/lib");
  return iso;
}

Result Audithalt(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kAudithalt, args, uid);
}

bool Exists(const char* path) { return access(path, F_OK) == 0; }

// A daemon that stops on request, `lingering` seconds after its socket went.
std::string StopAnswer(int lingering) {
  return "{\"21\": {\"items\": [], \"exit\": true, \"exit_delay\": " + std::to_string(lingering) + "}}";
}

TEST(AudithaltCommandLine, Refusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    const std::string usage = "Usage: audithalt [--autostart]\n";
    Result twice = Audithalt({"-a", "-a"});
    EXPECT_EQ(twice.status, 3);
    EXPECT_EQ(twice.out.substr(0, usage.size()), usage);
    // The tool has no help option: asking for one is a usage error too.
    for (const char* option : {"-x", "-h", "--help"}) {
      Result unknown = Audithalt({option});
      EXPECT_EQ(unknown.status, 3) << option;
      EXPECT_EQ(unknown.out.substr(0, usage.size()), usage) << option;
      EXPECT_NE(unknown.err.find(option[1] == '-' ? "unrecognized option" : "invalid option"), std::string::npos)
          << unknown.err;
    }
    EXPECT_FALSE(Exists(kFlag));

    // Not root: the audit-trail event through the trail library, the
    // message, and the flag file untouched.
    ASSERT_NO_THROW(harness::CopyFile(TRAILPROXY_LIB, "/usr/share/ostrel/lib/libtrailproxy.so"));
    Stub stub("{}");
    Result nobody = Audithalt({}, kNobody);
    EXPECT_EQ(nobody.status, 2);
    EXPECT_EQ(nobody.err, "You must have root-level access to stop the daemon.\n");
    EXPECT_FALSE(Exists(kFlag));
    std::string record = stub.record();
    EXPECT_NE(record.find("\"type\": 1212"), std::string::npos) << record;
    EXPECT_NE(record.find("must be run as root"), std::string::npos) << record;
    EXPECT_NE(record.find("\"peer_uid\": 65534"), std::string::npos) << record;
  }));
}

TEST(AudithaltDaemonDown, FlagFileAndStatusOne) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Result plain = Audithalt({});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, kUnreachable);
    struct stat st;
    ASSERT_EQ(stat(kFlag, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Audithalt({}).status, 1);  // present already: fine
    Result autostart = Audithalt({"--autostart"});
    EXPECT_EQ(autostart.status, 1);
    EXPECT_EQ(autostart.err, kUnreachable);
    EXPECT_FALSE(Exists(kFlag));
  }));
}

TEST(AudithaltDaemonUp, StopsAndWaitsForTheProcess) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx2.timeout: 8\n").run([] {
    struct Case {
      std::vector<std::string> args;
      int lingering;  // seconds the process outlives its socket
      bool pidFile;
      bool flagAfter;
      const char* stopItem;  // the bool of the stop request
    };
    const Case cases[] = {
        {{}, 0, true, true, "\"value\": 0"},
        {{"-a"}, 0, true, false, "\"value\": 1"},
        // A daemon slow to exit: success once it has.
        {{}, 3, true, true, "\"value\": 0"},
        // Without its pid file: once the socket is gone.
        {{}, 0, false, true, "\"value\": 0"},
    };
    for (const Case& c : cases) {
      unlink(kFlag);
      Stub stub(StopAnswer(c.lingering));
      if (c.pidFile) tooltest::WriteText(kPidFile, std::to_string(stub.pid()) + "\n");
      double start = tooltest::Now();
      Result r = Audithalt(c.args);
      double spent = tooltest::Now() - start;
      EXPECT_EQ(r.status, 0) << c.lingering << r.err;
      EXPECT_EQ(r.out, kStopped);
      EXPECT_EQ(Exists(kFlag), c.flagAfter);
      EXPECT_NE(stub.record().find(c.stopItem), std::string::npos) << stub.record();
      if (c.pidFile) {
        // Not before the process ended.
        EXPECT_GE(spent, c.lingering) << c.lingering;
        EXPECT_TRUE(tooltest::ReadText("/proc/" + std::to_string(stub.pid()) + "/stat").find(") Z") !=
                    std::string::npos);
      }
      unlink(kPidFile);
    }
  }));
}

TEST(AudithaltDaemonUp, StillRunningIsAFailure) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx2.timeout: 2\n").run([] {
    // The daemon answers the stop but neither ends nor closes its socket.
    for (bool pidFile : {true, false}) {
      Stub stub("{\"21\": []}");
      if (pidFile) tooltest::WriteText(kPidFile, std::to_string(stub.pid()) + "\n");
      double start = tooltest::Now();
      Result r = Audithalt({});
      EXPECT_EQ(r.status, 2) << pidFile;
      EXPECT_EQ(r.out, "");
      EXPECT_LT(tooltest::Now() - start, 6.0);
      unlink(kPidFile);
    }
    // A stop request that fails on the session.
    Stub refusing("{\"21\": {\"close\": true}}");
    Result failed = Audithalt({});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err.find("The auditing service is unable to stop the daemon. The following error "
                              "occurred: "), 0u) << failed.err;
  }));
}

}  // namespace
