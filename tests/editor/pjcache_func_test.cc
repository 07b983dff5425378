// The local authorization cache commands on a cache file written by the
// rules library: opening, the user queries and their refusals.
#include "pjcache_func.h"

#include <string>

#include <gtest/gtest.h>

#include "authz/brulo/pj_cache.h"
#include "authz/brulo/store_objects.h"
#include "context.h"
#include "funcs.h"
#include "harness/tempdir.h"
#include "tcl/tcl_binding.h"

namespace {

class PJCacheCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    gContextTab = &tab;
    GetContext()->interp = &interp;
    LoadFuncs();
    path = dir.path() + "/pj.cache";
    storefx::StoreBuilder b(2);
    std::string web = b.role("web", {}, 0x1 | 0x8, "", "", true);
    std::string ops = b.role("ops", {}, 0x2, "", "", false);
    b.assign(web, "u", "CN=alice,DC=x");
    b.assign(ops, "g", "CN=admins,DC=x");
    brulo::WritePJCache(path, brulo::BuildStore(b.objects()));
  }
  void TearDown() override { gContextTab = nullptr; }

  std::string Eval(const std::string& script) {
    try {
      Tcl::object r = interp.eval(script);
      return r.get<std::string>(interp);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  harness::TempDir dir;
  std::string path;
  Tcl::interpreter interp;
  ContextTab tab;
};

TEST_F(PJCacheCommands, QueriesAndRefusals) {
  struct {
    std::string script;
    std::string result;
  } cases[] = {
      {"is_pjcache_opened", "0"},
      {"read_pjcache_user_sysrights CN=alice,DC=x", "error: No pjcache opened for query"},
      {"open_pjcache tree", "error: wrong # args: should be <type> <path>"},
      {"rdus", "error: wrong # args: should be <user dn> [<group sid> ...]"},
      {"open_pjcache tree " + dir.path() + "/none", "error: cannot open reader for pjcache " + dir.path() + "/none"},
      {"ido", "0"},
      {"open_pjcache tree " + path, ""},
      {"is_pjcache_opened", "1"},
      // The DN is matched without case; the group adds its role's rights.
      {"read_pjcache_user_sysrights CN=Alice,DC=X", "9 1"},
      {"read_pjcache_user_sysrights CN=alice,DC=x CN=admins,DC=x", "11 1"},
      {"read_pjcache_user_sysrights CN=bob,DC=x CN=admins,DC=x", "2 0"},
      {"rdus -x CN=bob,DC=x", "error: wrong # args: should be <user dn> [<group sid> ...]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, Eval(c.script)) << c.script;
}

TEST_F(PJCacheCommands, DumpPrintsThePrincipalFirst) {
  testing::internal::CaptureStdout();
  std::string r = Eval("dump_pjcache_user_info CN=Alice,DC=x g1 g2");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("error: No pjcache opened for query", r);
  EXPECT_EQ("Principal: cn=alice,dc=x\nGroups: g1 g2 \n", out);
  Eval("open_pjcache classic " + path);
  testing::internal::CaptureStdout();
  r = Eval("ddui CN=alice,DC=x");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", r);
  EXPECT_EQ(0u, out.find("Principal: cn=alice,dc=x\nGroups: \n====== Object 0 ======\nADObject: ")) << out;
  EXPECT_NE(std::string::npos, out.find("Deserialized data:\n")) << out;
}

}  // namespace
