// The domain RID section with a stand-in client library in the case's
// namespace: the set with the current domain marked, a daemon that is busy
// for a while or for too long, a wait time of 0 (one attempt all the same),
// failures and a missing library, and hosts outside the automatic zone.
#include "tools/directory/linkstat/rid_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "tests/tools/directory/common/std_capture.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DomainRids, SectionWithAStandInLibrary) {
  ISOLATED_OR_SKIP();
  const std::string stub = Slurp(RID_STUB);
  ASSERT_FALSE(stub.empty());
  const std::string set = "Domain RIDs in forest:\n  EXAMPLE.TEST: 12 (current domain)\n  OTHER.TEST: 7\n";
  struct Case {
    const char* what;
    bool library;
    const char* schema;
    const char* map;   // null: none
    const char* busy;  // null: never busy
    int wait;
    std::string out, err;
  } cases[] = {
      {"the set", true, "NULL_AUTO", "EXAMPLE.TEST=12;OTHER.TEST=7", nullptr, 3, set, ""},
      {"busy twice, then the set", true, "NULL_AUTO", "EXAMPLE.TEST=12;OTHER.TEST=7", "2", 5, set, ""},
      {"busy for longer than the wait", true, "NULL_AUTO", "EXAMPLE.TEST=12", "9", 2, "",
       "  Timed out getting domain RIDs from idlinkd\n"},
      {"a wait time of 0 still asks once", true, "NULL_AUTO", "EXAMPLE.TEST=12;OTHER.TEST=7", nullptr, 0, set, ""},
      {"a failure code", true, "NULL_AUTO", nullptr, nullptr, 1, "",
       "  Could not get domain RIDs from idlinkd: Unknown error\n"},
      {"no client library", false, "NULL_AUTO", "EXAMPLE.TEST=12", nullptr, 1, "",
       "  Could not communicate with idlinkd\n"},
      {"not the automatic zone", true, "NULL", "EXAMPLE.TEST=12", nullptr, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777");
    if (c.library) iso.file("/usr/share/ostrel/lib/libquil.so", stub, 0755);
    iso.file("/etc/ostrel/ostrel.conf", "hostenlist.idlinkd.wait.seconds: " + std::to_string(c.wait) + "\n");
    iso.file("/var/ostrel/kset.domain", "example.test");
    iso.file("/var/ostrel/kset.host", "lsrid01.example.test");
    iso.file("/var/ostrel/kset.schema", c.schema);
    iso.file("/var/ostrel/kset.zonename", "Zonefree");
    EXPECT_TRUE(iso.run([&] {
      if (c.map != nullptr) setenv("PREFIX_MAP", c.map, 1);
      if (c.busy != nullptr) setenv("PREFIX_BUSY", c.busy, 1);
      LinkstatContext ctx(nullptr, nullptr);
      dircli_test::Captured got = dircli_test::Capture([&] { ShowDiagDomainRids(ctx, nullptr, nullptr); });
      EXPECT_EQ(got.out, c.out);
      EXPECT_EQ(got.err, c.err);
      std::list<std::string> domains;
      const bool read = TrustedDomainList(nullptr, domains);
      EXPECT_EQ(read, c.library && c.map != nullptr && !(c.busy != nullptr && std::string(c.busy) == "9"));
    }));
  }
}

TEST(DomainRids, WaitTimeAndErrorTexts) {
  EXPECT_EQ(FetchDomainRids(3, nullptr), 4);
  struct Case {
    int code;
    bool error;
    std::string err;
  } cases[] = {
      {0, false, ""},
      {6, true, "  Could not communicate with idlinkd\n"},
      {32, true, "  Could not communicate with idlinkd\n"},
      {41, true, "  Timed out getting domain RIDs from idlinkd\n"},
  };
  for (const Case& c : cases) {
    bool error = !c.error;
    EXPECT_EQ(dircli_test::Capture([&] { error = ReportRidError(c.code); }).err, c.err) << c.code;
    EXPECT_EQ(error, c.error) << c.code;
  }
}

}  // namespace
