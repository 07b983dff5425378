// Names the name service refuses without a look-up: the ignore lists and
// names no account can carry.
#include <gtest/gtest.h>

#include <string>

#include "harness/isolated.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "platform/libulmo/zone/ext_schema.h"
#include "ulmo/daemon_paths.h"

namespace {

using torvic::ExtSchema;

TEST(ExtSchema, IgnoredListedAndMalformedNames) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH, "log: DEBUG\n")
      .file("/etc/ostrel/user.ignore", "root\n")
      .file("/etc/ostrel/group.ignore", "wheel\n");
  EXPECT_TRUE(iso.run([] {
    torvic::UpdateIgnoreList(true);
    const std::string longest(ExtSchema::kMaxUnixName - 1, 'a');
    struct Case {
      std::string name;
      DSObjectType type;
      bool ignored;
    } cases[] = {
        {"root", DSObjectType_User, true},
        {"root", DSObjectType_Group, false},
        {"wheel", DSObjectType_Group, true},
        {"wheel", DSObjectType_User, false},
        {"alice", DSObjectType_User, false},
        {"\xc3\xa9lodie", DSObjectType_User, false},  // bytes above 0x7f are name bytes
        {longest, DSObjectType_User, false},
        {longest + "a", DSObjectType_User, true},
        {std::string(600, 'b'), DSObjectType_Group, true},
        {"", DSObjectType_User, true},
        {"ali\nce", DSObjectType_User, true},
        {"alice\t", DSObjectType_Group, true},
        {"al\x7f", DSObjectType_User, true},
        {std::string("al\0ce", 5), DSObjectType_User, true},
        {"bad\x1b[0m", DSObjectType_Netgroup, true},
        {"ng-inner", DSObjectType_Netgroup, false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.ignored, ExtSchema::ignoreUnixName(c.name, c.type))
          << c.name.size() << " " << c.type;
    }
  }));
}

}  // namespace
