#include "zolt/quilloader.h"

#include <gtest/gtest.h>

#include "harness/tempdir.h"

namespace {

using zolt::QuilDynamicLoader;

std::string Stub(const char* variant) {
  return std::string(QUIL_STUB_DIR) + "/quil_" + variant + ".so";
}

TEST(QuilLoaderTest, ProcessWideLoaderWithoutLibrary) {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(QuilDynamicLoader::GetInstance(), q);
  EXPECT_TRUE(q->isInstanceAvailable());
  EXPECT_EQ(q->getDefaultQuilPath(), zolt::QUIL_LIB_PATH);
  if (!q->getRealQuilPath().empty()) GTEST_SKIP() << "a client API library is installed";
  EXPECT_FALSE(q->isQuilLibAvailable());
  EXPECT_FALSE(q->isQuilCoreAvailable());
  EXPECT_FALSE(q->isQuilAuditLevelAvailable());
  EXPECT_FALSE(q->isLoaded());  // nothing was opened
  EXPECT_EQ(q->qhnSessionOpen(1, 21, nullptr), -1);
}

TEST(QuilLoaderTest, VariantsTable) {
  struct Case {
    const char* variant;
    bool core, auditLevel, unixId;
  } cases[] = {
      {"full", true, true, true},
      {"no_audit_level", true, false, true},
      {"no_unix_id", false, true, false},
      {"none", false, false, false},
  };
  for (const auto& c : cases) {
    QuilDynamicLoader q(Stub(c.variant));
    EXPECT_TRUE(q.isQuilLibAvailable()) << c.variant;
    EXPECT_TRUE(q.isLoaded()) << c.variant;
    EXPECT_EQ(q.isQuilCoreAvailable(), c.core) << c.variant;
    EXPECT_EQ(q.isQuilAuditLevelAvailable(), c.auditLevel) << c.variant;
    EXPECT_EQ(q.isQhnGetAuditLevelAvailable(), c.auditLevel) << c.variant;
    EXPECT_EQ(q.isQhnLookupObjectByUnixIdAvailable(), c.unixId) << c.variant;
    EXPECT_EQ(q.getRealQuilPath(), Stub(c.variant));
  }
}

TEST(QuilLoaderTest, ForwardingCalls) {
  QuilDynamicLoader q(Stub("full"));
  qhnSession* s = nullptr;
  ASSERT_EQ(q.qhnSessionOpen(1, 21, &s), 0);
  ASSERT_NE(s, nullptr);
  qhnAuditLevel level = -1;
  EXPECT_EQ(q.qhnGetAuditLevel(s, "root", &level), 0);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(q.qhnGetAuditLevel(s, "user", &level), 0);
  EXPECT_EQ(level, 2);
  EXPECT_STREQ(q.qhnGetQhnCodeStr(7), "No more objects");
  EXPECT_EQ(q.qhnLdapSearchNext(nullptr, nullptr), 7);
  q.qhnSessionClose(s);

  QuilDynamicLoader partial(Stub("no_audit_level"));
  EXPECT_EQ(partial.qhnGetAuditLevel(s, "user", &level), -1);
}

TEST(QuilLoaderTest, FileThatIsNoLibrary) {
  harness::TempDir dir;
  QuilDynamicLoader q(dir.write("libquil.so", "not a library\n"));
  EXPECT_TRUE(q.isQuilLibAvailable());
  EXPECT_FALSE(q.isLoaded());
  EXPECT_FALSE(q.isQuilCoreAvailable());
  EXPECT_FALSE(q.isQuilAuditLevelAvailable());
  EXPECT_FALSE(q.isQhnSessionOpenAvailable());
  QuilDynamicLoader missing(dir.sub("nothing.so"));
  EXPECT_FALSE(missing.isQuilLibAvailable());
  EXPECT_EQ(missing.getRealQuilPath(), "");
  EXPECT_EQ(missing.getDefaultQuilPath(), dir.sub("nothing.so"));
}

}  // namespace
