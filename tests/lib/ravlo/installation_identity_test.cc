#include "ravlo/installation_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "ravlo/host_paths.h"
#include "tests/lib/zolt/quil_child.h"
#include "zolt/error_util.h"

namespace {

const char kGuid[] = "00112233-4455-6677-8899-aabbccddeeff";

TEST(InstallationGuidTest, PolicyFileTable) {
  harness::TempDir dir;
  struct Case {
    const char* what;
    std::string policy;
    std::string want;   // ToString of the GUID; "" for the null GUID
    std::string error;  // the exception's text when it throws
    int code;
  };
  const std::string g = kGuid;
  const Case cases[] = {
      {"other lines first",
       "\n\nSomething;a;b;c\nInstallationGuid;x;y;" + g + "@example.test\n", g +
       " in domain example.test", "", 0},
      {"empty middle fields", "InstallationGuid;;;" + g + "\n", g, "", 0},
      {"the first one wins, later lines unread",
       "InstallationGuid;;;" + g + "\nInstallationGuid;;;ff\nbad line\n", g, "", 0},
      {"no such line", "Other;1;2;3\n", "", "", 0},
      {"name compared with case", "installationguid;;;" + g + "\n", "", "", 0},
      {"three fields", "Other;1;2\nInstallationGuid;;;" + g + "\n", "",
       "Badly formatted policy: Other;1;2", 3},
      {"five fields", "InstallationGuid;;;;" + g + "\n", "",
       "Badly formatted policy: InstallationGuid;;;;" + g, 5},
      {"bad GUID", "InstallationGuid;;;a@b@c\n", "", "Expecting guid@domain, not a@b@c", 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.write("policy" + std::to_string(i++), c.policy);
    try {
      zolt::AdGuid got = GetCurrentInstallationGuid(path);
      EXPECT_TRUE(c.error.empty()) << c.what;
      EXPECT_EQ(got.isNull() ? "" : got.ToString(), c.want) << c.what;
    } catch (const zolt::BadDataException& e) {
      EXPECT_EQ(e.what(), c.error) << c.what;
      EXPECT_EQ(e.rc(), c.code) << c.what;
    }
  }
  EXPECT_TRUE(GetCurrentInstallationGuid(dir.sub("missing")).isNull());
}

TEST(InstallationGuidTest, ReadsTheSystemPolicyFile) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/pellum").file(ravlo::REGISTRY_POLICY_FILE,
                                std::string("InstallationGuid;;;") + kGuid + "\n");
  EXPECT_TRUE(iso.run([] { EXPECT_EQ(GetCurrentInstallationGuid().ToString(), kGuid); }));
}

// Run in a fresh process without a client API library (below).
TEST(InstallationIdChild, DISABLED_RecordedIdWinsElseTheLookup) {
  ASSERT_FALSE(zolt::QuilDynamicLoader::GetInstance()->isLoaded());
  harness::TempDir dir;
  dir.write("kset.vn.installation.id", "inst-42\n");
  // The directory without its slash gets one.
  EXPECT_EQ(GetCurrentInstallationId(dir.path()), "inst-42");
  EXPECT_EQ(GetCurrentInstallationId(dir.path() + "/"), "inst-42");

  // An empty or unreadable file leads to the lookup, which cannot be made
  // here: no id, nothing written.
  harness::TempDir empty;
  empty.write("kset.vn.installation.id", "");
  EXPECT_EQ(GetCurrentInstallationId(empty.path()), "");
  EXPECT_EQ(GetCurrentInstallationId(dir.sub("none")), "");
  struct stat st;
  EXPECT_NE(stat(empty.sub("kset.vn.installation.name").c_str(), &st), 0);
}

TEST(InstallationIdTest, RecordedIdWinsElseTheLookup) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("InstallationIdChild.DISABLED_RecordedIdWinsElseTheLookup", "");
}

}  // namespace
