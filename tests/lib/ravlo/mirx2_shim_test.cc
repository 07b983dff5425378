#include "ravlo/mirx2_shim.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/lib/zolt/quil_child.h"

namespace {

using ravlo::Mirx2Shim;

TEST(Mirx2ShimChild, DISABLED_WithLibrary) {
  harness::TempDir dir;
  setenv("QUIL_TABLE_FILE",
         dir.write("table",
                   "Person\talice\t_SID=S-1-5-21-1-1104\tvAZAccountName=alice\n"
                   "Person\tnosid\tvAZAccountName=NoSid\n")
             .c_str(),
         1);
  EXPECT_TRUE(Mirx2Shim::ping());
  struct Case {
    const char* user;
    bool found;
    std::string adName, sid;
  };
  const Case cases[] = {
      {"alice", true, "alice", "S-1-5-21-1-1104"},
      {"nosid", true, "NoSid", "kept"},  // the SID output is left as it was
      {"nobody", false, "kept", "kept"},
  };
  for (const auto& c : cases) {
    std::string adName = "kept", sid = "kept";
    EXPECT_EQ(Mirx2Shim::getUserAndSid(c.user, adName, sid), c.found) << c.user;
    EXPECT_EQ(adName, c.adName) << c.user;
    EXPECT_EQ(sid, c.sid) << c.user;
  }
  // A session that cannot be opened (no table to read).
  setenv("QUIL_TABLE_FILE", dir.sub("missing").c_str(), 1);
  EXPECT_FALSE(Mirx2Shim::ping());
}

TEST(Mirx2ShimChild, DISABLED_WithoutLibrary) {
  EXPECT_FALSE(Mirx2Shim::ping());
  std::string adName = "kept", sid = "kept";
  EXPECT_FALSE(Mirx2Shim::getUserAndSid("alice", adName, sid));
  EXPECT_EQ(adName, "kept");
}

TEST(Mirx2ShimTest, PingAndUserLookup) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("Mirx2ShimChild.DISABLED_WithLibrary", QUIL_LIB);
  quiltest::RunWithLibrary("Mirx2ShimChild.DISABLED_WithoutLibrary", "");
}

}  // namespace
