// One editor case against the test DC: a namespace with the DC's client
// files, the administrator's credentials in FILE:/tmp/admin.cc, a context
// with one MyBinding bound as the administrator, and an OU of the case's
// own that is tree-deleted afterwards.
#ifndef OSTREL_TESTS_EDITOR_DC_EDITOR_DC_CASE_H
#define OSTREL_TESTS_EDITOR_DC_EDITOR_DC_CASE_H

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cache/object_cache.h"
#include "context.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace editortest {

// With `cache` the context's object cache is on (in memory).
inline void InEditorDcCase(harness::TestDc& dc,
                           const std::function<void(std::shared_ptr<MyBinding>, const std::string& ou)>& body,
                           bool cache = false) {
  harness::Isolated iso;
  dc.isolate(iso);
  iso.tmpfs("/tmp");
  EXPECT_TRUE(iso.run([&] {
    dc.exportEnv();
    setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
    torvictest::StoreAdminCredentials(dc, "FILE:/tmp/admin.cc");
    ContextTab tab;
    gContextTab = &tab;
    if (cache) {
      tab.cache->memory();
      tab.cache->enable(true);
    }
    auto b = std::make_shared<ADBinding>("example.test", "FILE:/tmp/admin.cc", false, dc.host());
    b->connect();
    auto mine = std::make_shared<MyBinding>(b);
    tab.current.bindings["example.test"] = mine;
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    torvic::ADObject top("OU=" + std::string(t->name()).substr(0, 24) + std::to_string(getpid()) + "," +
                         dc.baseDn());
    top["objectClass"] = "organizationalUnit";
    mine->add(top);
    try {
      body(mine, top.dn());
    } catch (...) {
      mine->remove(top, true);
      gContextTab = nullptr;
      throw;
    }
    mine->remove(top, true);
    gContextTab = nullptr;
  }));
}

// A fixture of such cases: skipped without root or without the test DC.
class EditorDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }
  void Bound(const std::function<void(std::shared_ptr<MyBinding>, const std::string& ou)>& body) {
    InEditorDcCase(dc_, body, false);
  }
  harness::TestDc dc_;
};

}  // namespace editortest

#endif
