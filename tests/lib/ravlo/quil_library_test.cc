// The client API library's entry points in their test-only build over a
// table file, called through its exported entry points as the
// loader of the auditing programs calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/quilloader.h"

namespace {

struct qhnSearchInfoView {
  unsigned long count;
};

const char kTable[] =
    "# objects\n"
    "Person\talice\t_Uid=1000\t_Gid=100\t_LoginShell=/bin/bash\t_dn=CN=alice,DC=example,DC=test"
    "\tauditLevel=audit_required\tobjectSid=S-1-5-21-1\n"
    "Person\tbob\t_Uid=1001\t_Gid=100\tuserPrincipalName=bob@EXAMPLE.TEST\tauditLevel=bogus\n"
    "Group\tadmins\t_Gid=200\tmember=alice\tmember=carol\n";

class QuilLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.write("table", kTable);
    setenv("QUIL_TABLE_FILE", table_.c_str(), 1);
    loader_.reset(new zolt::QuilDynamicLoader(QUIL_LIB));
    ASSERT_TRUE(loader_->isQuilCoreAvailable());
    ASSERT_TRUE(loader_->isQuilAuditLevelAvailable());
    ASSERT_EQ(loader_->qhnSessionOpen(1, 21, &s_), 0);
  }
  void TearDown() override {
    if (s_) loader_->qhnSessionClose(s_);
    unsetenv("QUIL_TABLE_FILE");
  }
  harness::TempDir dir_;
  std::string table_;
  std::unique_ptr<zolt::QuilDynamicLoader> loader_;
  qhnSession* s_ = nullptr;
};

TEST_F(QuilLibrary, LookupsAndAttributes) {
  zolt::QuilDynamicLoader& q = *loader_;
  int one = 1;
  EXPECT_EQ(q.qhnSetOption(s_, 1, &one, sizeof one), 0);
  qhnObject* o = nullptr;
  ASSERT_EQ(q.qhnLookupObjectByName(s_, "Person", "alice", &o), 0);
  EXPECT_EQ(q.qhnIsObjectCategory(s_, o, "Group"), 0);
  EXPECT_EQ(q.qhnIsObjectCategory(s_, o, "Person"), 1);
  char* str = nullptr;
  ASSERT_EQ(q.qhnGetAttributeStr(s_, o, "_LoginShell", &str), 0);
  EXPECT_STREQ(str, "/bin/bash");
  q.qhnFreeString(str);
  ASSERT_EQ(q.qhnGetAttributeStr(s_, o, "_UnixName", &str), 0);
  EXPECT_STREQ(str, "alice");
  q.qhnFreeString(str);
  int n = 0;
  ASSERT_EQ(q.qhnGetAttributeInt(s_, o, "_Uid", &n), 0);
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(q.qhnGetAttributeInt(s_, o, "_LoginShell", &n), 22);
  EXPECT_EQ(q.qhnGetAttributeStr(s_, o, "missing", &str), 36);
  q.qhnFreeObject(o);
  EXPECT_EQ(q.qhnLookupObjectByName(s_, "Person", "nobody", &o), 36);
  ASSERT_EQ(q.qhnLookupObjectByUnixId(s_, 1, 1001, &o), 0);
  q.qhnFreeObject(o);
  ASSERT_EQ(q.qhnLookupObjectByUnixId(s_, 2, 200, &o), 0);
  char** list = nullptr;
  unsigned long count = 0;
  ASSERT_EQ(q.qhnGetAttributeList(s_, o, "member", &list, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[1], "carol");
  EXPECT_EQ(list[2], nullptr);
  q.qhnFreeStringList(list);
  q.qhnFreeObject(o);
  ASSERT_EQ(q.qhnLookupObjectBySid(s_, "S-1-5-21-1", &o), 0);
  q.qhnFreeObject(o);
  ASSERT_EQ(q.qhnLdapFetch(s_, "", "cn=alice,dc=example,dc=test", nullptr, &o), 0);
  q.qhnFreeObject(o);
  const char* groups[] = {"users", "admins"};
  EXPECT_EQ(q.qhnValidateUserGroup(s_, "carol", groups, 2), 0);
  EXPECT_EQ(q.qhnValidateUserGroup(s_, "bob", groups, 2), 34);
  char* domain = nullptr;
  ASSERT_EQ(q.qhnDomainFromDN("CN=x,OU=y,DC=example,DC=test", &domain), 0);
  EXPECT_STREQ(domain, "example.test");
  q.qhnFreeString(domain);
  EXPECT_STREQ(q.qhnGetQhnCodeStr(36), "Object not found");
}

TEST_F(QuilLibrary, SearchesAndAuditLevels) {
  zolt::QuilDynamicLoader& q = *loader_;
  qhnLdapSearchHandle* h = nullptr;
  ASSERT_EQ(q.qhnLdapSearchOpen(s_, "", "(objectCategory=Person)", "", nullptr, 0, 0, 0, &h), 0);
  qhnSearchInfoView info{0};
  ASSERT_EQ(q.qhnLdapSearchInfo(h, reinterpret_cast<qhnSearchInfo*>(&info)), 0);
  EXPECT_EQ(info.count, 2u);
  qhnObject* o = nullptr;
  int seen = 0;
  while (q.qhnLdapSearchNext(h, &o) == 0) {
    ++seen;
    q.qhnFreeObject(o);
  }
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(q.qhnLdapSearchNext(h, &o), 7);
  EXPECT_EQ(q.qhnLdapSearchClose(h), 0);
  qhnAuditLevel level = -1;
  EXPECT_EQ(q.qhnGetAuditLevel(s_, "alice", &level), 0);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(q.qhnGetAuditLevel(s_, "bob", &level), 22);
  EXPECT_EQ(q.qhnGetAuditLevel(s_, "nobody", &level), 36);
}

// The attributes of the first object a search finds, as "name=value" lines
// for `names`; "-" for one the object lacks.
std::string FirstObject(zolt::QuilDynamicLoader& q, qhnSession* s, const char* target,
                        const char* filter, const char** names) {
  qhnLdapSearchHandle* h = nullptr;
  if (q.qhnLdapSearchOpen(s, target, filter, "", names, 2, 0, 0, &h) != 0)
    return "open failed";
  qhnObject* o = nullptr;
  std::string out;
  if (q.qhnLdapSearchNext(h, &o) == 0) {
    for (const char** n = names; *n != nullptr; ++n) {
      char* v = nullptr;
      out += std::string(*n) + "=" + (q.qhnGetAttributeStr(s, o, *n, &v) == 0 ? v : "-") + "\n";
      q.qhnFreeString(v);
    }
    q.qhnFreeObject(o);
  }
  q.qhnLdapSearchClose(h);
  return out;
}

TEST_F(QuilLibrary, CatalogAnswersAreCompletedFromAController) {
  zolt::QuilDynamicLoader& q = *loader_;
  q.qhnSessionClose(s_);
  s_ = nullptr;
  // The catalog leaves out the binding; a controller of the domain has it.
  setenv("QUIL_TABLE_FILE",
         dir_.write("scp", "Person\tscp\t_dn=CN=scp,CN=c1,DC=example,DC=test\tkeywords=Version:V1"
                           "\tServiceBindingInformation=4455:svc/c1\tserviceDNSName=c1.example.test"
                           "\tcatalogOmits=ServiceBindingInformation\tcatalogOmits=serviceDNSName\n"
                           "Person\tnodomain\t_dn=CN=nodomain\tkeywords=Version:V2\tcn=x"
                           "\tcatalogOmits=cn\n")
             .c_str(),
         1);
  ASSERT_EQ(q.qhnSessionOpen(1, 21, &s_), 0);
  struct Case {
    const char* target;
    std::vector<const char*> names;
    const char* want;
    const char* filter;
  };
  const Case cases[] = {
      {"$", {"keywords", "ServiceBindingInformation", "_dn", nullptr},
       "keywords=Version:V1\nServiceBindingInformation=4455:svc/c1\n"
       "_dn=CN=scp,CN=c1,DC=example,DC=test\n", "(keywords=Version:V1)"},
      // Names compare without case; what nobody has stays missing.
      {"$", {"servicebindinginformation", "description", nullptr},
       "servicebindinginformation=4455:svc/c1\ndescription=-\n", "(keywords=Version:V1)"},
      // Only what was asked for is completed.
      {"$", {"keywords", "serviceDNSName", nullptr},
       "keywords=Version:V1\nserviceDNSName=c1.example.test\n", "(keywords=Version:V1)"},
      // A DN without a domain has no controller to ask.
      {"$", {"cn", nullptr}, "cn=-\n", "(keywords=Version:V2)"},
      // A controller's search needs nothing more.
      {"", {"ServiceBindingInformation", nullptr}, "ServiceBindingInformation=4455:svc/c1\n",
       "(keywords=Version:V1)"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> names = c.names;
    EXPECT_EQ(FirstObject(q, s_, c.target, c.filter, names.data()), c.want) << c.names[0];
  }
  // Searched for everything, the catalog's answer stands as it is.
  const char* none[] = {nullptr};
  qhnLdapSearchHandle* h = nullptr;
  ASSERT_EQ(q.qhnLdapSearchOpen(s_, "$", "(keywords=Version:V1)", "", none, 2, 0, 0, &h), 0);
  qhnObject* o = nullptr;
  ASSERT_EQ(q.qhnLdapSearchNext(h, &o), 0);
  char* v = nullptr;
  EXPECT_EQ(q.qhnGetAttributeStr(s_, o, "ServiceBindingInformation", &v), 36);
  q.qhnFreeObject(o);
  q.qhnLdapSearchClose(h);
}

TEST(QuilLibraryVariants, WithoutAuditLevelAndWithoutTable) {
  zolt::QuilDynamicLoader partial(QUIL_NO_LEVEL_LIB);
  EXPECT_TRUE(partial.isQuilCoreAvailable());
  EXPECT_FALSE(partial.isQuilAuditLevelAvailable());
  setenv("QUIL_TABLE_FILE", "/nonexistent/table", 1);
  qhnSession* s = nullptr;
  EXPECT_EQ(partial.qhnSessionOpen(1, 21, &s), 5);
  EXPECT_EQ(s, nullptr);
  unsetenv("QUIL_TABLE_FILE");
}

TEST(TrailproxyLibrary, VersionCheck) {
  void* h = dlopen(TRAILPROXY_LIB, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto get = reinterpret_cast<int (*)(int*, int*, int*)>(dlsym(h, "TrailproxyGetVersion"));
  auto check = reinterpret_cast<int (*)(int*, int, int, int)>(dlsym(h, "TrailproxyCheckVersion"));
  auto init = reinterpret_cast<int (*)(void**)>(dlsym(h, "TrailproxyInitATContext"));
  ASSERT_TRUE(get && check && init);
  int a, b, c;
  ASSERT_EQ(get(&a, &b, &c), 0);
  EXPECT_EQ(a, 1);
  int cell = 5;
  EXPECT_EQ(check(&cell, 1, 0, 0), 0);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(check(&cell, 1, 0, 1), 0);
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(check(&cell, 2, 0, 0), 0);
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(check(&cell, 0, 9, 9), 0);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(init(nullptr), 2);
  dlclose(h);
}

}  // namespace
