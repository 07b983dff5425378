// Settings changed in memory and written back: set and deleted keys, the
// other lines kept, the file replaced whole; a file that cannot be written
// is an error.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace {

TEST(PropsSave, SetAndDeletedKeysWrittenBack) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        "# settings\nkeep: 1\ngone: 2\nchanged: old\n", 0644);
  EXPECT_TRUE(iso.run([] {
    torvic::Properties& p = torvic::Props();
    p.setProperty("changed", "new");
    p.setProperty("added", "3");
    EXPECT_TRUE(p.deleteProperty("gone"));
    EXPECT_FALSE(p.deleteProperty("never"));
    EXPECT_EQ(p.getProperty("gone", "none"), "none");
    p.saveProperty(torvic::OSTREL_CONF_PATH);
    EXPECT_EQ(harness::ReadFile(torvic::OSTREL_CONF_PATH),
              "# settings\nkeep: 1\nchanged: new\nadded: 3\n");
    struct stat st;
    ASSERT_EQ(stat(torvic::OSTREL_CONF_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Read back as a fresh process would.
    torvic::Properties again(torvic::OSTREL_CONF_PATH);
    EXPECT_EQ(again.getProperty("added"), "3");
    EXPECT_FALSE(again.keyExists("gone"));
    // A missing file cannot be written back.
    ASSERT_EQ(unlink(torvic::OSTREL_CONF_PATH), 0);
    EXPECT_THROW(p.saveProperty(torvic::OSTREL_CONF_PATH), torvic::IOException);
  }));
}

}  // namespace
