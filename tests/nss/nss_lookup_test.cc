// The module's string steps and the record copy, without a switch.
#include "nss/nss_lookup.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

TEST(NssLookup, WrapperCopyPath) {
  struct Case {
    const char* shell;
    size_t size;
    const char* copy;
  } cases[] = {
      {"/bin/bash", 1024, "/bin/qvmx/bash"},
      {"/usr/bin/zsh", 1024, "/usr/bin/qvmx/zsh"},
      {"ksh", 1024, "/qvmx/ksh"},
      {"/sh", 1024, "/qvmx/sh"},
      {"/bin/bash", 8, "/bin/qv"},  // the insertion counts against the size
  };
  for (const Case& c : cases) {
    char out[1024];
    NssWrapperCopyPath(c.shell, out, c.size);
    EXPECT_STREQ(out, c.copy) << c.shell;
  }
}

TEST(NssLookup, LocalAccountName) {
  struct Case {
    std::string name;
    size_t size;
    int fits;
    std::string out;
  } cases[] = {
      {"alice", 512, 1, "alice@localhost"},
      {"alice@localhost", 512, 1, "alice@localhost"},
      {"a@b@localhost", 512, 1, "a@b@localhost"},
      {"alice@localhostx", 512, 1, "alice@localhostx@localhost"},
      {"bob@example.test", 512, 1, "bob@example.test@localhost"},
      {std::string(501, 'a'), 512, 1, std::string(501, 'a') + "@localhost"},
      {std::string(502, 'a'), 512, 0, ""},
      {std::string(512, 'a') , 512, 0, ""},
      {std::string(505, 'a') + "@localhost", 512, 0, ""},
      {std::string(501, 'a') + "@localhost", 512, 1, std::string(501, 'a') + "@localhost"},
  };
  for (const Case& c : cases) {
    char out[512];
    ASSERT_LE(c.size, sizeof out);
    EXPECT_EQ(NssLocalAccountName(c.name.c_str(), out, c.size), c.fits) << c.name.size();
    if (c.fits) {
      EXPECT_EQ(std::string(out), c.out);
    }
  }
}

TEST(NssLookup, NoLoginShells) {
  ClientContext ctx;
  memset(&ctx, 0, sizeof ctx);
  struct Case {
    const char* shell;
    int noLogin;
  } cases[] = {
      {"/sbin/nologin", 1}, {"/usr/sbin/nologin", 1}, {"/bin/false", 1}, {"/usr/bin/false", 1},
      {"/sbin/shutdown", 1}, {"/bin/bash", 0}, {"/sbin/nologin.real", 0}, {"/bin/falsex", 0},
      {"", 0}, {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NssIsNoLoginShell(&ctx, c.shell), c.noLogin) << (c.shell ? c.shell : "null");
}

TEST(NssLookup, RecordCopyNeedsEveryByte) {
  ClientContext ctx;
  memset(&ctx, 0, sizeof ctx);
  // "alice" 6, "x" 2, "" 1, "/home/alice" 12, "/bin/qvmx/bash" 15.
  const size_t need = 36;
  for (size_t length : {need, need - 1, size_t(1)}) {
    std::vector<char> buf(length);
    struct passwd pw;
    NssQuery q;
    memset(&q, 0, sizeof q);
    q.context = &ctx;
    q.buffer = buf.data();
    q.bufferLength = length;
    q.result = &pw;
    int rc = NssCopyUserDataToResult(&q, "alice", "x", 1001, 100, nullptr, "/home/alice",
                                     "/bin/qvmx/bash");
    if (length < need) {
      EXPECT_EQ(rc, ERANGE) << length;
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(q.returnLength, need);
    EXPECT_STREQ(pw.pw_name, "alice");
    EXPECT_STREQ(pw.pw_passwd, "x");
    EXPECT_STREQ(pw.pw_gecos, "");
    EXPECT_STREQ(pw.pw_dir, "/home/alice");
    EXPECT_STREQ(pw.pw_shell, "/bin/qvmx/bash");
    EXPECT_EQ(pw.pw_uid, 1001u);
    EXPECT_EQ(pw.pw_gid, 100u);
    EXPECT_EQ(pw.pw_shell + strlen(pw.pw_shell) + 1, buf.data() + need);
  }
}

}  // namespace
