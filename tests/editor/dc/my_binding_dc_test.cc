// The editor's binding wrapper in this process against the test domain
// controller, with the editor's object cache on: objects written below an
// OU of the test's own, searches cut at a size limit, and the zone-profile
// look-up by SID or by managing account.
#include <unistd.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/object_cache.h"
#include "context.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using torvic::ADObject;

class MyBindingDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` with a MyBinding bound as the administrator, the object
  // cache on, and an OU of this case's own, removed with its contents
  // afterwards.
  void Bound(const std::function<void(std::shared_ptr<MyBinding>, const std::string& ou)>& body) {
    editortest::InEditorDcCase(dc_, body, true);
  }

  harness::TestDc dc_;
};

TEST_F(MyBindingDc, WritesAreNotAnsweredFromAStaleCache) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject box = LDAPBinding::createChild(ADObject(ou), "box", "CN");
    box["objectClass"] = "container";
    box["description"] = "one";
    b->add(box);
    ADObject read = b->fetch(box.dn(), nullptr, AD_ALL_OBJECTS);  // now cached
    ASSERT_EQ("one", read.getString("description", ""));
    read["description"] = "two";
    b->update(read, 2);
    EXPECT_EQ("two", b->fetch(box.dn(), nullptr, AD_ALL_OBJECTS).getString("description", ""));
    // Moving to the parent it has, in another letter case, leaves it there.
    b->move(read, zolt::lower(ou));
    EXPECT_EQ(box.dn(), read.dn());
    b->rename(read, "renamed");
    EXPECT_EQ("CN=renamed," + ou, read.dn());
    EXPECT_ANY_THROW(b->fetch(box.dn(), nullptr, AD_ALL_OBJECTS));  // no such object, not a cached copy
    EXPECT_EQ("two", b->fetch(read.dn(), nullptr, AD_ALL_OBJECTS).getString("description", ""));
  });
}

TEST_F(MyBindingDc, SearchStopsAtTheSizeLimit) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string&) {
    const char* attrs[] = {"sAMAccountName", nullptr};
    const std::string members = "(&(objectClass=user)(sAMAccountName=member*))";
    torvic::ADObjectList all = b->search(members, "", attrs, 2, 0);
    EXPECT_EQ(150, std::distance(all.begin(), all.end()));
    torvic::ADObjectList one = b->search(members, "", attrs, 2, 1);
    ASSERT_EQ(1, std::distance(one.begin(), one.end()));
    torvic::ADObjectList some = b->search(members, "", attrs, 2, 130);
    EXPECT_EQ(130, std::distance(some.begin(), some.end()));
  });
}

TEST_F(MyBindingDc, ZoneProfileBySidOrManagingAccount) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject alice = GetADUser("alice@example.test");
    ASSERT_FALSE(alice.isNull());
    std::vector<torvic::SID> sids;
    GetUserSids(alice, sids);
    ASSERT_EQ(1u, sids.size());  // no SID history
    EXPECT_EQ(alice.sid().toMSString(), sids[0].toMSString());

    ADObject zone = LDAPBinding::createChild(ADObject(ou), "zone", "cn");
    zone["objectClass"] = "container";
    b->add(zone);
    ADObject users = LDAPBinding::createChild(zone, "Users", "cn");
    users["objectClass"] = "container";
    b->add(users);
    ADObject bySid = LDAPBinding::createChild(users, "bysid", "cn");
    bySid["objectClass"] = "serviceConnectionPoint";
    bySid["keywords"] = "parentLink:" + sids[0].toMSString();
    b->add(bySid);
    ADObject byDn = LDAPBinding::createChild(users, "bydn", "cn");
    byDn["objectClass"] = "serviceConnectionPoint";
    byDn["managedBy"] = "CN=Administrator,CN=Users," + dc_.baseDn();
    b->add(byDn);

    EXPECT_EQ(zolt::lower(bySid.dn()), zolt::lower(FindScpBySid(b, zone, sids[0], "Users", "CN=nosuch," + ou).dn()));
    torvic::SID other = b->getDomainSid();
    EXPECT_EQ(zolt::lower(byDn.dn()),
              zolt::lower(FindScpBySid(b, zone, other, "Users", "CN=Administrator,CN=Users," + dc_.baseDn()).dn()));
    try {
      FindScpBySid(b, zone, other, "Users", "CN=nosuch," + ou);
      ADD_FAILURE() << "found a profile for nobody";
    } catch (const torvic::NotFoundException& e) {
      EXPECT_STREQ("could not find zone entry", e.what());
    }
  });
}

}  // namespace
