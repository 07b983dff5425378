#include "platform/libulmo/objects/account_calls.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/isolated.h"

namespace {

std::string Members(int n) {
  std::string m;
  for (int i = 0; i < n; ++i) m += (i ? ",member" : "member") + std::to_string(i);
  return m;
}

TEST(AccountCalls, FoundMissingAndTooSmall) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n")
      .file("/etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\nalice:x:1500:1500:Alice:/home/alice:/bin/sh\n")
      .file("/etc/group", "root:x:0:\nalice:x:1500:\nlocalbig:x:2000:" + Members(150) + "\n");
  EXPECT_TRUE(iso.run([] {
    std::vector<char> buf(1024);
    struct passwd pw;
    struct group gr;
    EXPECT_EQ(0, CallGetpwnam_r("alice", &pw, buf.data(), buf.size()));
    EXPECT_EQ(1500u, pw.pw_uid);
    EXPECT_EQ(0, CallGetpwuid_r(0, &pw, buf.data(), buf.size()));
    EXPECT_STREQ("root", pw.pw_name);
    EXPECT_EQ(2, CallGetpwnam_r("nobody-here", &pw, buf.data(), buf.size()));
    EXPECT_EQ(2, CallGetpwuid_r(4242, &pw, buf.data(), buf.size()));
    EXPECT_EQ(2, CallGetpwnam_r(nullptr, &pw, buf.data(), buf.size()));
    EXPECT_EQ(0, CallGetgrgid_r(1500, &gr, buf.data(), buf.size()));
    EXPECT_STREQ("alice", gr.gr_name);
    // 150 members do not fit in 1024 bytes, and a search for a missing
    // group reads past them.
    EXPECT_EQ(ERANGE, CallGetgrnam_r("localbig", &gr, buf.data(), buf.size()));
    EXPECT_EQ(ERANGE, CallGetgrnam_r("%wheel", &gr, buf.data(), buf.size()));
    buf.resize(8192);
    EXPECT_EQ(2, CallGetgrnam_r("%wheel", &gr, buf.data(), buf.size()));
    EXPECT_EQ(2, CallGetgrgid_r(4242, &gr, buf.data(), buf.size()));
    ASSERT_EQ(0, CallGetgrnam_r("localbig", &gr, buf.data(), buf.size()));
    int n = 0;
    while (gr.gr_mem[n] != nullptr) ++n;
    EXPECT_EQ(150, n);
  }));
}

}  // namespace
