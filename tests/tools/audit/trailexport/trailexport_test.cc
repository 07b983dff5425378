// trailexport run as a program in a private mount namespace over an
// audit-trail spool written by the spool store.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "ravlo/dbq_composite.h"
#include "tools/audit/tool_run.h"

namespace {

using tooltest::Result;

const std::string kTrailexport = TRAILEXPORT;

harness::Isolated Namespace(const std::string& conf = "") {
  return tooltest::ToolNamespace(conf);
}

void Fill(const std::string& path, const std::vector<std::string>& records) {
  zolt::DBQComposite q(path, zolt::DBQCreate, 512, 0600, 0);
  for (const std::string& r : records) {
    zolt::ByteArray b(new unsigned char[r.size() + 1]);
    memcpy(b.get(), r.data(), r.size());
    q.enqueue(b, static_cast<unsigned>(r.size()));
  }
}

// The dump with the write times (the last field of their lines) taken out.
std::string WithoutTimes(const std::string& dump) {
  return std::regex_replace(dump, std::regex(" time: [^\n]*"), " time: T");
}

// The expected dump, write times left out.
const std::string kGolden = OSTREL_SOURCE_DIR "/tests/tools/audit/trailexport/golden_dump.txt";

TEST(Trailexport, DumpsTheSpool) {
  ISOLATED_OR_SKIP();
  const std::string golden = tooltest::ReadText(kGolden);
  EXPECT_TRUE(Namespace("auditsvcd.at.spool: trail-q\n").run([&golden] {
    Fill("/var/pellum/trail-q", {"first event", std::string("two\tlines\n\x01", 11)});
    Result r = tooltest::Run({kTrailexport});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(WithoutTimes(r.out), golden);
  }));
}

TEST(Trailexport, EmptySpoolRefusalsAndUsage) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Result missing = tooltest::Run({kTrailexport});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "Database files don't exist.\n");

    // The tool takes no argument at all: a help option is one more.
    for (const char* argument : {"x", "-h", "--help"}) {
      Result usage = tooltest::Run({kTrailexport, argument});
      EXPECT_EQ(usage.status, 2) << argument;
      EXPECT_EQ(usage.err, "Usage: " + kTrailexport + "\n") << argument;
      EXPECT_EQ(usage.out, "") << argument;
    }

    // The real user decides: a set-user-id copy run by another user is refused.
    for (int euid : {65534, 0}) {
      Result r = tooltest::Run({kTrailexport}, 65534, euid);
      EXPECT_EQ(r.status, 1) << euid;
      EXPECT_EQ(r.err, "You must have root-level access to dump a local audit trail event.\n");
      EXPECT_EQ(r.out, "");
    }
  }));
}

}  // namespace
