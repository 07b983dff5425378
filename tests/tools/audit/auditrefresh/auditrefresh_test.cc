// auditrefresh run as a program in a private mount namespace against the
// audit daemon's stand-in with chosen answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tools/audit/tool_run.h"

namespace {

using tooltest::Result;
using tooltest::Run;
using tooltest::Stub;

const std::string kAuditrefresh = AUDITREFRESH;
const char kUsage[] = "usage: auditrefresh [-p] [-b] [-h]\n";

harness::Isolated Namespace() {
  return tooltest::ToolNamespace();
}

Result Auditrefresh(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kAuditrefresh, args, uid);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AuditrefreshCommandLine, UsageRefusalsAndNoDaemon) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Result help = Auditrefresh({"-h"});
    EXPECT_EQ(help.status, 4);
    EXPECT_EQ(help.out.substr(0, sizeof kUsage - 1), kUsage);
    Result unknown = Auditrefresh({"-x"});
    EXPECT_EQ(unknown.status, 4);
    EXPECT_EQ(unknown.err, "Invalid/Unsupported option - x\n");
    EXPECT_EQ(unknown.out.substr(0, sizeof kUsage - 1), kUsage);
    // An unknown long option has no option character: the word as typed.
    Result longUnknown = Auditrefresh({"--bogus"});
    EXPECT_EQ(longUnknown.status, 4);
    EXPECT_EQ(longUnknown.err, "Invalid/Unsupported option - --bogus\n");
    Result nobody = Auditrefresh({}, 65534);
    EXPECT_EQ(nobody.status, 2);
    EXPECT_EQ(nobody.err, "You must have root-level access to use auditrefresh.\n");
    Result down = Auditrefresh({});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.err, "The auditing service daemon is not running or is not reachable.\n");
  }));
}

TEST(AuditrefreshDaemon, Answers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Stub stub("{}");
    struct Case {
      std::vector<std::string> args;
      int reload, rebind;  // the daemon's answers
      int status;
      std::string err;
      int reloads, rebinds;  // requests sent
    };
    const std::string reloaded = "The auditing service's properties have been successfully reloaded.\n";
    const Case cases[] = {
        {{}, 0, 0, 0, reloaded, 1, 0},
        {{"-p"}, 500, 0, 2, "You must have root-level access to reload the daemon's properties.\n", 1, 0},
        {{"--reload-properties"}, 501, 0, 3, "Unable to reload Varmont daemon's properties.\n", 1, 0},
        {{"-b"}, 0, 0, 0, "Collector rebound successfully: moved to c2\n", 0, 1},
        {{"-b"}, 0, 500, 2, "You must have root-level access to rebind to another collector.\n", 0, 1},
        {{"--rebind-collector"}, 0, 505, 3,
         "The following error has occurred when the auditing service tried to rebind to another "
         "collector: moved to c2\n", 0, 1},
        {{"-p", "-b"}, 0, 0, 0, reloaded + "Collector rebound successfully: moved to c2\n", 1, 1},
        // A failed reload skips the rebind.
        {{"-p", "-b"}, 501, 0, 3, "Unable to reload Varmont daemon's properties.\n", 1, 0},
    };
    for (const Case& c : cases) {
      unlink("/var/pellum/stub.record");
      stub.answer("{\"120\": [[\"int32\", " + std::to_string(c.reload) + "]], \"121\": [[\"int32\", " +
                  std::to_string(c.rebind) + "], [\"string\", \"moved to c2\"]]}");
      Result r = Auditrefresh(c.args);
      std::string what = c.args.empty() ? "none" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what << c.reload;
      EXPECT_EQ(r.err, c.err) << what << c.reload;
      EXPECT_EQ(r.out, "");
      std::string record = stub.record();
      EXPECT_EQ(Count(record, "\"type\": 120"), c.reloads) << what << record;
      EXPECT_EQ(Count(record, "\"type\": 121"), c.rebinds) << what << record;
    }
    // A reply without its status.
    stub.answer("{\"120\": []}");
    Result broken = Auditrefresh({});
    EXPECT_EQ(broken.status, 3);
    EXPECT_EQ(broken.err.find("Unable to reload Varmont daemon properties or rebind to another "
                              "collector: \""), 0u) << broken.err;
  }));
}

}  // namespace
