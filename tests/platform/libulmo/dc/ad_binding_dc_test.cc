// Writes through ADBinding against the test domain controller, bound as the
// administrator from a credential cache: objects created, renamed, moved,
// updated in each mode and deleted below an OU of the test's own.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "tests/platform/libulmo/failure.h"
#include "ulmo/torvic_exception.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using torvic::ADAttribute;
using torvic::ADObject;
using torvictest::Failure;

const std::pair<std::string, int> kNoSuchObject("LDAPNoSuchObjectException", 32);

class ADBindingDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` with a binding to the DC, in a namespace of its own.
  void Bound(const std::function<void(ADBinding&, const std::string& ou)>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
      ADBinding b("example.test", "FILE:/tmp/admin.cc", false, dc_.host());
      b.connect();
      // An OU of this run's own, gone with everything below it at the end.
      ADObject top("OU=adbw" + std::to_string(getpid()) + "," + dc_.baseDn());
      top["objectClass"] = "organizationalUnit";
      b.add(top);
      try {
        body(b, top.dn());
      } catch (...) {
        b.remove(top, true);
        throw;
      }
      b.remove(top, true);
    }));
  }

  static std::vector<std::string> Values(ADBinding& b, const std::string& dn, const char* attr) {
    const char* attrs[] = {attr, nullptr};
    ADObject o = b.fetch(dn, attrs, "(objectClass=*)");
    EXPECT_FALSE(o.isNull()) << dn;
    std::vector<std::string> v;
    if (!o.isNull() && o.attributeExists(attr, true)) v.assign(o[attr].begin(), o[attr].end());
    std::sort(v.begin(), v.end());
    return v;
  }

  harness::TestDc dc_;
};

TEST_F(ADBindingDc, AddRenameMoveAndRemove) {
  Bound([&](ADBinding& b, const std::string& ou) {
    ADObject parent(ou);
    ADObject box = LDAPBinding::createChild(parent, "box, one", "CN");
    EXPECT_EQ("CN=box\\, one," + ou, box.dn());
    box["objectClass"] = "container";
    box["description"].addVal("first");
    box["description"].addVal("second");
    b.add(box);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), Values(b, box.dn(), "description"));
    // The same DN again: the directory's "already exists".
    EXPECT_EQ(std::make_pair(std::string("LDAPException"), 68), Failure([&] { b.add(box); }));

    // A bare value is escaped and takes the naming attribute; an RDN is used
    // as it stands. The object's DN follows each time.
    const std::string old = box.dn();
    b.rename(box, "box+two");
    EXPECT_EQ("CN=box\\+two," + ou, box.dn());
    EXPECT_EQ(kNoSuchObject, Failure([&] { b.fetch(old, nullptr, AD_ALL_OBJECTS); }));
    b.rename(box, "cn=three");
    EXPECT_EQ("cn=three," + ou, box.dn());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), Values(b, box.dn(), "description"));

    ADObject other = LDAPBinding::createChild(parent, "other", "OU");
    other["objectClass"] = "organizationalUnit";
    b.add(other);
    b.move(box, other.dn());
    EXPECT_EQ("cn=three," + other.dn(), box.dn());
    EXPECT_FALSE(b.fetch(box.dn(), nullptr, AD_ALL_OBJECTS).isNull());
    // A parent that does not exist: refused (the server's code), the
    // object keeps its name.
    EXPECT_NE(std::string(), Failure([&] { b.move(box, "OU=nosuch," + ou); }).first);
    EXPECT_EQ("cn=three," + other.dn(), box.dn());

    b.remove(box, false);
    EXPECT_EQ(kNoSuchObject, Failure([&] { b.fetch(box.dn(), nullptr, AD_ALL_OBJECTS); }));
  });
}

TEST_F(ADBindingDc, UpdateWritesOnlyTheChangesInEachMode) {
  Bound([&](ADBinding& b, const std::string& ou) {
    ADObject box = LDAPBinding::createChild(ADObject(ou), "upd", "CN");
    box["objectClass"] = "container";
    box["description"] = "a";
    b.add(box);
    // A whole object as read, system attributes and all: unchanged, nothing
    // is sent; one edit, only that attribute.
    ADObject read = b.fetch(box.dn(), nullptr, AD_ALL_OBJECTS);
    ASSERT_FALSE(read.isNull());
    b.update(read, -1);
    read["adminDescription"] = "edited";
    b.update(read, 2);
    EXPECT_EQ((std::vector<std::string>{"edited"}), Values(b, box.dn(), "adminDescription"));
    // The same copy written again: its uSNChanged and whenChanged are stale
    // now, and they are the directory's to keep, not ours to send.
    read["adminDescription"] = "again";
    b.update(read, -1);
    EXPECT_EQ((std::vector<std::string>{"again"}), Values(b, box.dn(), "adminDescription"));

    struct Step {
      int mode;
      std::vector<std::string> values;
      std::vector<std::string> after;
    } steps[] = {
        {0, {"a", "b", "c"}, {"a", "b", "c"}},  // adds only the values missing
        {1, {"a", "zz"}, {"b", "c"}},           // deletes only the values present
        {1, {"zz"}, {"b", "c"}},                // none present: no request
        {2, {"x"}, {"x"}},
        {-1, {"x", "y"}, {"x", "y"}},
        {2, {}, {}},                            // no values: the attribute goes
    };
    for (const Step& s : steps) {
      ADObject o(box.dn());
      ADAttribute& d = o["description"];
      d.clear();
      for (const std::string& v : s.values) d.addVal(v);
      b.update(o, s.mode);
      EXPECT_EQ(s.after, Values(b, box.dn(), "description")) << "mode " << s.mode;
    }
    // Values with NULs and high bytes arrive whole.
    ADObject bin(ou);
    std::string blob("\x00\x01\xff\x00z", 5);
    bin["thumbnailLogo"] = blob;
    b.update(bin, 2);
    EXPECT_EQ((std::vector<std::string>{blob}), Values(b, ou, "thumbnailLogo"));

    ADObject o(box.dn());
    o["description"] = "q";
    EXPECT_EQ(std::make_pair(std::string("BadDataException"), 0), Failure([&] { b.update(o, 3); }));
    ADObject gone("CN=nosuch," + ou);
    gone["description"] = "q";
    EXPECT_EQ(kNoSuchObject, Failure([&] { b.update(gone, 2); }));
  });
}

TEST_F(ADBindingDc, PagedSearchReadsPageByPage) {
  Bound([&](ADBinding& b, const std::string&) {
    const char* attrs[] = {"sAMAccountName", nullptr};
    const std::string members = "(&(objectClass=user)(sAMAccountName=member*))";
    auto sizes = [&](int pageSize, int sizeLimit, std::vector<std::string>* names) {
      PagedObjectList pages = b.pagedSearch(pageSize, members, "", attrs, 2, sizeLimit);
      std::vector<size_t> out;
      for (;;) {
        torvic::ADObjectList page = pages.page();
        size_t n = 0;
        for (auto it = page.begin(); it != page.end(); ++it, ++n)
          if (names != nullptr) names->push_back(it->getString("sAMAccountName", ""));
        out.push_back(n);
        if (pages.isLastPage()) break;
        // The server may learn only on the next request that the result
        // has ended: an empty last page.
        pages.nextPage();
      }
      if (out.size() > 1 && out.back() == 0) out.pop_back();
      return out;
    };
    // The fixture's 150 numbered members.
    std::vector<std::string> names;
    EXPECT_EQ((std::vector<size_t>{50, 50, 50}), sizes(50, 0, &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.end(), std::unique(names.begin(), names.end()));
    EXPECT_EQ(150u, names.size());
    EXPECT_EQ((std::vector<size_t>{50, 20}), sizes(50, 70, nullptr));
    EXPECT_EQ((std::vector<size_t>{1}), sizes(100, 1, nullptr));
    EXPECT_EQ((std::vector<size_t>{100, 50}), sizes(100, 0, nullptr));
    // No match: one empty last page.
    PagedObjectList none = b.pagedSearch(10, "(sAMAccountName=nosuchaccount)", "", attrs, 2, 0);
    EXPECT_TRUE(none.page().empty());
    EXPECT_TRUE(none.isLastPage());
  });
}

}  // namespace
