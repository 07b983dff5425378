// The account rewrite of -C on fixture passwd and group files: a gid chain
// moves each group once, a moved user takes the zone primary gid, and each
// rewrite is recorded for the undo.
#include "tools/directory/idrepair/account_rewrite.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/identity_maps.h"
#include "tests/tools/directory/idrepair/tree_files.h"

namespace {

using namespace idrepair;
using treefiles::ReadFile;


TEST(AccountRewrite, GroupsOnceThenUsers) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel")
      .file("/etc/passwd",
            "root:x:0:0:root:/root:/bin/bash\n"
            "u1:x:1001:700::/:/bin/sh\n"
            "u2:x:1002:500::/:/bin/sh\n"
            "u3:x:1003:501::/:/bin/sh\n"
            "u4:x:1004:700::/:/bin/sh\n")
      .file("/etc/group", "root:x:0:\ng500:x:500:\ng501:x:501:u2\nother:x:700:\n");
  EXPECT_TRUE(iso.run([] {
    GidMap = {{500, 501}, {501, 502}};
    UidMap = {{1001, 10001}, {1002, 50002}};
    ZonePrimaryGID4LocalUIDMap = {{1001, 10000}};
    std::ofstream("/etc/ostrel/idrepair.log") << "domain:example.test\n";
    ASSERT_TRUE(FileLog.Open(true));
    {
      torvic::PasswdDB users(false, false);
      torvic::GroupDB groups(false, false);
      ASSERT_TRUE(users.isLoaded() && groups.isLoaded());
      rewriteAccounts(users, groups, users.getUserList(), groups.getGroupList());
    }
    FileLog.Close();
    EXPECT_EQ(ReadFile("/etc/group"), "root:x:0:\ng500:x:501:\ng501:x:502:u2\nother:x:700:\n");
    EXPECT_EQ(ReadFile("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/bash\n"
              "u1:x:10001:10000::/:/bin/sh\n"
              "u2:x:50002:501::/:/bin/sh\n"
              "u3:x:1003:502::/:/bin/sh\n"
              "u4:x:1004:700::/:/bin/sh\n");
    std::string log = ReadFile("/etc/ostrel/idrepair.log");
    size_t ts = log.find("\n!");
    ASSERT_NE(ts, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find('\n', ts + 1) + 1),
              "@g500:500:501\n@g501:501:502\n=u1:1001:700:10001:10000\n"
              "=u2:1002:500:50002:501\n=u3:1003:501:1003:502\n");
  }));
}

}  // namespace
