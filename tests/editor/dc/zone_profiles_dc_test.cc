// Unix profiles saved and read back through the zone schemas against the
// test domain controller: zone users of the dynamic and RFC 2307 layouts
// in hierarchical and classic zones, alias and orphan profiles, local users
// with names that need escaping, and the refusals of a save.
#include <unistd.h>

#include <algorithm>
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

class ZoneProfilesDc : public editortest::EditorDcTest {};

ADObject MakeZone(const std::shared_ptr<MyBinding>& b, const std::string& ou, const std::string& name,
                  const std::vector<std::string>& containers) {
  ADObject zone = LDAPBinding::createChild(ADObject(ou), name, "cn");
  zone["objectClass"] = "container";
  b->add(zone);
  for (const std::string& c : containers) {
    ADObject o = LDAPBinding::createChild(zone, c, "cn");
    o["objectClass"] = "container";
    b->add(o);
  }
  return zone;
}

std::vector<std::string> Values(ADObject o, const std::string& attr) {
  return std::vector<std::string>(o[attr].begin(), o[attr].end());
}

bool Has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::shared_ptr<NssZoneUser> NewAlice() {
  auto u = std::make_shared<NssZoneUser>();
  u->adUser = GetADUser("alice@example.test");
  u->userName = GetUserName(u->adUser, false);
  u->isNew = true;
  u->uid = {true, 30001};
  u->gid = {true, 10000};
  u->unixName = {true, "alice"};
  u->shell = {true, "/bin/bash"};
  u->home = {true, "/home/alice"};
  u->gecos = {true, "Alice A."};
  return u;
}

void ExpectSameFields(const NssZoneUser& want, const NssZoneUser& got) {
  EXPECT_EQ(want.uid, got.uid);
  EXPECT_EQ(want.gid, got.gid);
  EXPECT_EQ(want.unixName, got.unixName);
  EXPECT_EQ(want.shell, got.shell);
  EXPECT_EQ(want.home, got.home);
  EXPECT_EQ(want.gecos, got.gecos);
  EXPECT_EQ(want.userName, got.userName);
  EXPECT_EQ(want.altIndex, got.altIndex);
  EXPECT_FALSE(got.isNew);
}

TEST_F(ZoneProfilesDc, ZoneUserSavedAndReloadedInEachLayout) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    struct {
      const char* name;
      std::function<std::shared_ptr<SchemaScp>(ADObject)> make;
      bool rfc;
    } cases[] = {
        {"dyn", [&](ADObject z) { return std::make_shared<NGSchemaScpDynamic>(z, b, 6); }, false},
        {"rfc", [&](ADObject z) { return std::make_shared<NGSchemaScpRfc>(z, b, 7); }, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ADObject zoneObject = MakeZone(b, ou, c.name, {"Users"});
      std::shared_ptr<SchemaScp> s = c.make(zoneObject);
      std::shared_ptr<NssZoneUser> alice = NewAlice();
      s->saveZUser(alice);
      EXPECT_FALSE(alice->isNew);

      ADObject stored = b->fetch("CN=alice@example.test,CN=Users," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS);
      std::vector<std::string> words = Values(stored, "keywords");
      EXPECT_TRUE(Has(words, "parentLink:" + alice->adUser.sid().toMSString()));
      if (!c.rfc) {
        EXPECT_EQ("$TorvicUserVersion4", stored.getString("displayName", ""));
        EXPECT_TRUE(Has(words, "login:alice"));
        EXPECT_TRUE(Has(words, "uid:30001"));
        EXPECT_TRUE(Has(words, "gecos:Alice A."));
      } else {
        EXPECT_EQ("$TorvicUserVersion5", stored.getString("displayName", ""));
        EXPECT_EQ("30001", stored.getString("uidNumber", ""));
        EXPECT_EQ("alice", stored.getString("uid", ""));
        EXPECT_TRUE(Has(Values(stored, "objectClass"), "posixAccount"));
        EXPECT_FALSE(Has(words, "uid:30001"));
      }

      for (bool byUnixName : {false, true}) {
        auto got = std::make_shared<NssZoneUser>();
        s->loadZUser(byUnixName ? "alice" : "alice@example.test", got, byUnixName);
        ExpectSameFields(*alice, *got);
        EXPECT_EQ("alice@example.test", got->upn.substr(0, got->upn.find('@')) + "@example.test");
      }
      EXPECT_EQ("alice", s->findUnixUser("alice", false).getString("cn", "").substr(0, 5));
      EXPECT_THROW(s->findUnixUser("ali*", false), torvic::NotFoundException);

      // An unset field leaves the stored profile on the next save.
      auto again = std::make_shared<NssZoneUser>();
      s->loadZUser("alice@example.test", again, false);
      again->shell = {false, ""};
      s->saveZUser(again);
      auto reread = std::make_shared<NssZoneUser>();
      s->loadZUser("alice@example.test", reread, false);
      EXPECT_FALSE(reread->shell.first);
      EXPECT_EQ(30001u, reread->uid.second);

      std::vector<std::shared_ptr<NssZoneUser>> listed;
      s->getZoneUsers("(objectClass=serviceConnectionPoint)", listed);
      ASSERT_EQ(1u, listed.size());
      EXPECT_EQ("alice@example.test", listed[0]->userName);
    }
  });
}

TEST_F(ZoneProfilesDc, AliasAndOrphanProfilesAreToldApart) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = MakeZone(b, ou, "z", {"Users"});
    NGSchemaScpDynamic s(zoneObject, b, 6);
    s.saveZUser(NewAlice());
    std::shared_ptr<NssZoneUser> alias = NewAlice();
    alias->altIndex = 2;
    alias->altGuid = "0f0e0d0c-0000-0000-0000-000000000002";
    alias->uid = {true, 30002};
    s.saveZUser(alias);
    EXPECT_EQ("alice@example.test:2", alias->profileObject.getString("cn", ""));

    struct {
      const char* name;
      unsigned uid;
      int altIndex;
    } loads[] = {{"alice@example.test", 30001, 0}, {"alice@example.test+2", 30002, 2}};
    for (const auto& l : loads) {
      auto got = std::make_shared<NssZoneUser>();
      s.loadZUser(l.name, got, false);
      EXPECT_EQ(l.uid, got->uid.second) << l.name;
      EXPECT_EQ(l.altIndex, got->altIndex) << l.name;
    }
    for (const char* bad : {"alice@example.test+", "alice@example.test+0"}) {
      auto got = std::make_shared<NssZoneUser>();
      try {
        s.loadZUser(bad, got, false);
        ADD_FAILURE() << bad;
      } catch (const torvic::BadDataException& e) {
        EXPECT_STREQ("Invalid alias suffix", e.what());
      }
    }

    // A profile whose directory user is gone: named by its link.
    const std::string gone = "S-1-5-21-1000-2000-3000-4242";
    ADObject orphan = LDAPBinding::createChild(LDAPBinding::createChild(zoneObject, "Users", "cn"), "gone", "cn");
    orphan["objectClass"] = "serviceConnectionPoint";
    orphan["keywords"] = "parentLink:" + gone;
    orphan["keywords"].addVal("uid:30009", false, false);
    b->add(orphan);
    auto got = std::make_shared<NssZoneUser>();
    s.loadZUser("*" + gone, got, false);
    EXPECT_EQ("*" + gone, got->userName);
    EXPECT_EQ("*" + gone, got->upn);
    EXPECT_EQ(30009u, got->uid.second);
    for (const char* missing : {"*not-a-sid", "*S-1-5-21-1-1-1-1"}) {
      try {
        s.loadZUser(missing, std::make_shared<NssZoneUser>(), false);
        ADD_FAILURE() << missing;
      } catch (const torvic::NotFoundException& e) {
        EXPECT_STREQ("NssUser not in current zone", e.what());
      }
    }
  });
}

TEST_F(ZoneProfilesDc, LocalUsersWithSpecialNamesAndRefusedSaves) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = MakeZone(b, ou, "z", {"Users"});
    NGSchemaScpDynamic s(zoneObject, b, 6);
    // Names that an unescaped DN would misparse.
    for (const std::string name : {"a,b", "c+d", "e=f", "#g", "h\\i", " j"}) {
      SCOPED_TRACE(name);
      auto u = std::make_shared<NssLocalUser>();
      u->isNew = true;
      u->unixName = {true, name};
      u->uid = {true, 40000};
      u->profileFlag = {true, LocalUserState("1")};
      s.saveLocalUser(u);
      auto got = std::make_shared<NssLocalUser>();
      s.loadLocalUser(name, got);
      EXPECT_EQ(name, got->unixName.second);
      EXPECT_EQ("1", got->profileFlag.second.get());
      EXPECT_EQ("$TorvicLocalUserVersion1", got->profileObject.getString("displayName", ""));
    }
    ADObject container = b->fetch("CN=LocalUsers," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ(0u, container.getString("description", "").rfind("lastupdatetime:", 0));

    auto longName = std::make_shared<NssLocalUser>();
    longName->isNew = true;
    longName->unixName = {true, std::string(65, 'x')};
    try {
      s.saveLocalUser(longName);
      ADD_FAILURE() << "65 characters saved";
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("User name length has exceeded the limit", e.what());
    }
    longName->unixName = {true, std::string(64, 'x')};
    s.saveLocalUser(longName);

    // A profile loaded, then removed behind the editor's back.
    auto got = std::make_shared<NssLocalUser>();
    s.loadLocalUser("a,b", got);
    b->remove(got->profileObject, false);
    try {
      s.saveLocalUser(got);
      ADD_FAILURE() << "saved a deleted profile";
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("Scp has been deleted", e.what());
    }
    auto unsaved = std::make_shared<NssLocalUser>();
    unsaved->isNew = true;
    EXPECT_THROW(s.deleteUser(*unsaved), torvic::BadDataException);
    std::vector<std::shared_ptr<NssLocalUser>> listed;
    s.getLocalUsers("(displayName=$TorvicLocalUserVersion*)", listed);
    EXPECT_EQ(6u, listed.size());
  });
}

}  // namespace

namespace {

std::shared_ptr<NssGroup> NewUnixUsers() {
  auto g = std::make_shared<NssGroup>();
  g->adGroup = GetADGroup("unixusers@example.test");
  g->isNew = true;
  g->gid = {true, 10000};
  g->unixName = {true, "unixusers"};
  g->required = true;
  return g;
}

TEST_F(ZoneProfilesDc, ZoneGroupsSavedAndReloadedInEachLayout) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    struct {
      const char* name;
      std::function<std::shared_ptr<SchemaScp>(ADObject)> make;
      const char* cn;  // the profile object's name
      const char* marker;
    } cases[] = {
        {"dyn6", [&](ADObject z) { return std::make_shared<NGSchemaScpDynamic>(z, b, 6); },
         "unixusers@example.test", "$TorvicGroupVersion4"},
        {"rfc7", [&](ADObject z) { return std::make_shared<NGSchemaScpRfc>(z, b, 7); },
         "unixusers@example.test", "$TorvicGroupVersion5"},
        {"dyn4", [&](ADObject z) { return std::make_shared<SchemaScpDynamic>(z, b, 4); }, "unixusers",
         "$TorvicGroupVersion2"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ADObject zoneObject = MakeZone(b, ou, c.name, {"Groups"});
      std::shared_ptr<SchemaScp> s = c.make(zoneObject);
      std::shared_ptr<NssGroup> g = NewUnixUsers();
      s->saveGroup(g);
      EXPECT_FALSE(g->isNew);
      EXPECT_EQ(c.cn, g->profileObject.getString("cn", ""));
      EXPECT_EQ(c.marker, g->profileObject.getString("displayName", ""));
      for (bool byUnixName : {false, true}) {
        auto got = std::make_shared<NssGroup>();
        s->loadGroup(byUnixName ? "unixusers" : "unixusers@example.test", got, byUnixName);
        EXPECT_EQ(g->gid, got->gid);
        EXPECT_EQ(g->unixName, got->unixName);
        EXPECT_TRUE(got->required);
        EXPECT_EQ("unixusers@example.test", got->groupName);
      }
      EXPECT_EQ(c.cn, s->findUnixGroup("unixusers", false).getString("cn", ""));
      EXPECT_THROW(s->findUnixGroup("unix*", false), torvic::NotFoundException);
    }
  });
}

TEST_F(ZoneProfilesDc, LocalGroupMembersPastOneValueReadBackWhole) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = MakeZone(b, ou, "z", {});
    NGSchemaScpRfc s(zoneObject, b, 7);
    std::string members;
    for (int i = 0; i < 60; ++i) members += (i ? "," : "") + std::string("member") + std::to_string(100 + i);
    auto g = std::make_shared<NssGroup>(LocalGroupType);
    g->isNew = true;
    g->unixName = {true, "staff"};
    g->gid = {true, 5000};
    g->members = {true, members};
    g->profileFlag = {true, LocalGroupState("1")};
    s.saveGroup(g);  // makes LocalGroups
    std::vector<std::string> words = Values(g->profileObject, "keywords");
    EXPECT_GT(words.size(), 2u);
    for (const std::string& w : words) EXPECT_LE(w.size(), 256u);
    EXPECT_EQ("$TorvicLocalGroupVersion2", g->profileObject.getString("displayName", ""));
    EXPECT_EQ("5000", g->profileObject.getString("gidNumber", ""));

    auto got = std::make_shared<NssGroup>(LocalGroupType);
    s.loadGroup("staff", got, false);
    EXPECT_EQ(members, got->members.second);
    EXPECT_EQ(5000u, got->gid.second);
    EXPECT_EQ("1", got->profileFlag.second.get());

    std::string before = b->fetch("CN=LocalGroups," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS)
                             .getString("description", "");
    sleep(1);
    s.deleteGroup(got);
    std::string after = b->fetch("CN=LocalGroups," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS)
                            .getString("description", "");
    EXPECT_NE(before, after);
    EXPECT_THROW(s.findUnixGroup("staff", true), torvic::NotFoundException);
    auto unsaved = std::make_shared<NssGroup>(LocalGroupType);
    unsaved->isNew = true;
    try {
      s.deleteGroup(unsaved);
      ADD_FAILURE() << "deleted an unsaved profile";
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("Group has not been created", e.what());
    }
  });
}

}  // namespace
