// The Services-for-UNIX zone layout against the test domain controller:
// Unix data written into directory users of the test's own, which belong to
// the zone by their NIS domain; loads from either attribute set; a user
// without Unix data does not stop the next save.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zone/zschema.h"

namespace {

using torvic::ADObject;

class ZoneSfuDc : public editortest::EditorDcTest {};

// A directory user of the test's own, with the given attributes.
std::string AddUser(const std::shared_ptr<MyBinding>& b, const std::string& ou, const std::string& tag,
                    const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::string name = "sfu" + tag + std::to_string(getpid() % 100000);
  ADObject u = LDAPBinding::createChild(ADObject(ou), name, "cn");
  u["objectClass"] = "user";
  u["sAMAccountName"] = name;
  u["userPrincipalName"] = name + "@example.test";
  for (const auto& kv : attrs) u[kv.first] = kv.second;
  b->add(u);
  return name + "@example.test";
}

std::string Get(std::shared_ptr<MyBinding> b, const std::string& name, const std::string& attr) {
  ADObject u = GetADUser(name);
  return b->fetch(u.dn(), nullptr, AD_ALL_OBJECTS).getString(attr, "");
}

TEST_F(ZoneSfuDc, UsersCarryTheirUnixDataAndZoneMembership) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = LDAPBinding::createChild(ADObject(ou), "sfuzone", "cn");
    zoneObject["objectClass"] = "container";
    SchemaSfu(zoneObject, b, 9).setZoneData();
    b->add(zoneObject);
    SchemaSfu s(b->fetch(zoneObject.dn(), nullptr, AD_ALL_OBJECTS), b, 9);
    EXPECT_EQ("example.test", s.getSfuDomain());

    std::string one = AddUser(b, ou, "a", {});
    std::string bare = AddUser(b, ou, "b", {{"msSFU30NisDomain", "sfuzone"}});
    std::string both = AddUser(b, ou, "c",
                               {{"msSFU30NisDomain", "sfuzone"}, {"msSFU30Name", "sfuname"},
                                {"uidNumber", "30007"}, {"uid", "rfcname"}, {"loginShell", "/bin/sh"}});

    auto u = std::make_shared<NssZoneUser>();
    u->adUser = GetADUser(one);
    u->isNew = true;
    u->uid = {true, 30005};
    u->gid = {true, 10000};
    u->unixName = {true, "sfuone"};
    u->shell = {true, "/bin/bash"};
    u->home = {true, "/home/sfuone"};
    s.saveZUser(u);
    EXPECT_EQ("30005", Get(b, one, "uidNumber"));
    EXPECT_EQ("sfuzone", Get(b, one, "msSFU30NisDomain"));

    auto got = std::make_shared<NssZoneUser>();
    s.loadZUser(one, got, false);
    EXPECT_EQ(u->uid, got->uid);
    EXPECT_EQ(u->gid, got->gid);
    EXPECT_EQ(u->unixName, got->unixName);
    EXPECT_EQ(u->shell, got->shell);
    EXPECT_EQ(u->home, got->home);

    // The "msSFU30" set wins as soon as one of it is there.
    auto mixed = std::make_shared<NssZoneUser>();
    s.loadZUser(both, mixed, false);
    EXPECT_EQ((TextField{true, "sfuname"}), mixed->unixName);
    EXPECT_FALSE(mixed->uid.first);
    EXPECT_FALSE(mixed->shell.first);

    // A user without Unix data fails to load; that does not turn the next
    // save of another profile into a membership-only write.
    try {
      s.loadZUser(bare, std::make_shared<NssZoneUser>(), false);
      ADD_FAILURE() << "loaded a user without Unix data";
    } catch (const torvic::BadDataException& e) {
      EXPECT_EQ(0u, std::string(e.what()).rfind("Zone user has incomplete attributes: CN=sfub", 0)) << e.what();
    }
    got->shell = {true, "/bin/zsh"};
    s.saveZUser(got);
    EXPECT_EQ("/bin/zsh", Get(b, one, "loginShell"));

    std::vector<std::shared_ptr<NssZoneUser>> listed;
    EXPECT_THROW(s.getZoneUsers("", listed), torvic::BadDataException) << "the user without Unix data";
    EXPECT_EQ("sfuone", s.findUnixUser("sfuone", false).getString("uid", ""));
    EXPECT_THROW(s.findUnixUser("sfu*", false), torvic::NotFoundException);

    s.deleteUser(*got);
    EXPECT_EQ("", Get(b, one, "msSFU30NisDomain"));
    EXPECT_EQ("30005", Get(b, one, "uidNumber"));
    try {
      s.loadZUser(one, std::make_shared<NssZoneUser>(), false);
      ADD_FAILURE() << "loaded a user out of the zone";
    } catch (const torvic::NotFoundException& e) {
      EXPECT_STREQ("User not found in zone", e.what());
    }
  });
}

}  // namespace
