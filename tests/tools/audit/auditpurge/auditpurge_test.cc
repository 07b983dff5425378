// auditpurge run as a program in a private mount namespace against the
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

const std::string kAuditpurge = AUDITPURGE;

harness::Isolated Namespace() {
  return tooltest::ToolNamespace();
}

Result Auditpurge(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kAuditpurge, args, uid);
}

const char kNames[] = "The auditing service's name cache has been successfully flushed.\n";
const char kInstallations[] = "The Varmont installation information cache has been successfully flushed.\n";

TEST(AuditpurgeCommandLine, UsageRefusalsAndNoDaemon) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Result help = Auditpurge({"-h"});
    EXPECT_EQ(help.status, 4);
    EXPECT_EQ(help.out.substr(0, 31), "usage: \n  auditpurge [-n] [-i]\n");
    Result unknown = Auditpurge({"-x"});
    EXPECT_EQ(unknown.status, 4);
    // Not root: refused before the options are read.
    Result nobody = Auditpurge({"-x"}, 65534);
    EXPECT_EQ(nobody.status, 2);
    EXPECT_EQ(nobody.err, "You must be root to flush Varmont daemon's cache.\n");
    EXPECT_EQ(nobody.out, "");
    // Kept on purpose: nothing is cached while the daemon is down.
    Result down = Auditpurge({});
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.err, "The auditing service daemon is not running or is not reachable.\n");
  }));
}

TEST(AuditpurgeDaemon, Answers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Stub stub("{}");
    struct Case {
      std::vector<std::string> args;
      int names, installations;  // the daemon's answers
      int status;
      std::string err;
      std::string sent;  // the request types in order
    };
    const Case cases[] = {
        {{}, 0, 0, 0, std::string(kNames) + kInstallations, "130,170"},
        {{"-n"}, 0, 0, 0, kNames, "130"},
        {{"--installation-info"}, 0, 0, 0, kInstallations, "170"},
        {{"-n"}, 502, 0, 2, "You must have root-level access to flush the auditing service daemon's cache.\n", "130"},
        {{"-i"}, 0, 500, 2,
         "You must have root-level access to flush the auditing service daemon's installation "
         "information cache.\n", "170"},
        {{"-n"}, 501, 0, 3, "The auditing service is unable to flush the daemon's name cache.\n", "130"},
        // A later success leaves an earlier failure in place.
        {{}, 1, 0, 3, std::string("The auditing service is unable to flush the daemon's name cache.\n") +
                          kInstallations, "130,170"},
        {{}, 0, 7, 3, std::string(kNames) +
                          "The auditing service is unable to flush the daemon's installation information "
                          "cache.\n", "130,170"},
    };
    for (const Case& c : cases) {
      unlink("/var/pellum/stub.record");
      stub.answer("{\"130\": [[\"int32\", " + std::to_string(c.names) + "]], \"170\": [[\"int32\", " +
                  std::to_string(c.installations) + "]]}");
      Result r = Auditpurge(c.args);
      std::string what = c.args.empty() ? "none" : c.args[0];
      EXPECT_EQ(r.status, c.status) << what << c.names << c.installations;
      EXPECT_EQ(r.err, c.err) << what;
      std::string record = stub.record(), sent;
      for (size_t at = record.find("\"type\": "); at != std::string::npos;
           at = record.find("\"type\": ", at + 1)) {
        sent += (sent.empty() ? "" : ",") + record.substr(at + 8, 3);
      }
      EXPECT_EQ(sent, c.sent) << what;
    }
    // A reply without its status.
    stub.answer("{\"130\": []}");
    Result broken = Auditpurge({"-n"});
    EXPECT_EQ(broken.status, 3);
    EXPECT_EQ(broken.err.find("The auditing service is unable to flush the daemon's cache: \""), 0u)
        << broken.err;
  }));
}

}  // namespace
