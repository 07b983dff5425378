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
#include <vector>

#include <gtest/gtest.h>

#include "cache/object_cache.h"
#include "context.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tools/audit/tool_run.h"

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

// dirscript scripts against the test DC, each in an OU of its own.
class DirscriptDcTest : public ::testing::Test {
 protected:
  void SetUp() override { TEST_DC_OR_SKIP(dc_); }

  // Runs `body` with the administrator's credentials and an OU of the
  // case's own (its DN given to the body).
  void InCase(const std::function<void(const std::string& ou)>& body) {
    ISOLATED_OR_SKIP();
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp").tmpfs("/root").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
      torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
      const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
      std::string ou = "OU=" + std::string(t->name()).substr(0, 20) + std::to_string(getpid()) + "," + dc_.baseDn();
      ASSERT_EQ(Samba({"ou", "create", ou}).status, 0);
      body(ou);
      Samba({"ou", "delete", ou, "--force-subtree-delete"});
    }));
  }

  tooltest::Result Samba(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/samba-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-H", "ldap://" + dc_.host(), "--use-kerberos=required"});
    return tooltest::Run(argv);
  }

  tooltest::Result Script(const std::string& text) {
    tooltest::WriteText("/tmp/t.tcl", text);
    return tooltest::Run({DIRSCRIPT, "/tmp/t.tcl"});
  }

  // The values of `attr` of the objects below `base` matching `filter`, as
  // ldbsearch reads them over LDAP, one "attr: value" line each.
  std::vector<std::string> Ldb(const std::string& base, const std::string& filter, const std::string& attr) {
    auto r = tooltest::Run({"/usr/bin/ldbsearch", "-H", "ldap://" + dc_.host(), "--use-kerberos=required", "-b",
                            base, filter, attr});
    std::vector<std::string> out;
    size_t at = 0;
    std::string prefix = attr + ": ";
    while ((at = r.out.find("\n" + prefix, at)) != std::string::npos) {
      size_t end = r.out.find('\n', at + 1);
      out.push_back(r.out.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size()));
      at = end;
    }
    return out;
  }

  bool Has(const std::vector<std::string>& values, const std::string& v) {
    for (const std::string& x : values)
      if (x == v) return true;
    return false;
  }

  // A script prologue: bound, a tree zone "z" of the standard schema in
  // the case's OU, selected.
  std::string TreeZone(const std::string& ou) {
    return "bind example.test\n"
           "create_zone tree {CN=z," + ou + "} std\n"
           "select_zone {CN=z," + ou + "}\n";
  }

  harness::TestDc dc_;
};

}  // namespace editortest

#endif
