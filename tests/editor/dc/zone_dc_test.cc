// Zones created, opened and used against the test domain controller: each
// kind reopens by its path as its class, with the objects it must have; a
// zone user made and saved through the zone; paths and creations refused;
// a zone right delegated, checked by Samba's own reader.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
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
#include "tests/tools/audit/tool_run.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zone/access_zone.h"
#include "zone/classic_zone.h"
#include "zone/ngzone.h"
#include "zone/zone.h"
#include "editor/zone/expect_refusal.h"

namespace {

using torvic::ADObject;

class ZoneDc : public editortest::EditorDcTest {};

std::vector<std::string> ChildNames(const std::shared_ptr<MyBinding>& b, const std::string& dn) {
  std::vector<std::string> names;
  for (const ADObject& o : b->search("(objectClass=*)", dn, nullptr, 1, 0)) names.push_back(o.getString("cn", ""));
  std::sort(names.begin(), names.end());
  return names;
}

using zonetest::ExpectBadData;

TEST_F(ZoneDc, EachKindReopensByItsPathAsItsClass) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    struct {
      const char* name;
      SchemaType schema;
      ZoneType type;
      const char* marker;
      std::vector<std::string> children;
    } cases[] = {
        {"tree", DynamicSchemaType, TreeZoneType, "$TorvicZoneVersion6",
         {"Computers", "Groups", "LocalGroups", "LocalUsers", "NisMaps", "Users"}},
        {"treerfc", RfcSchemaType, TreeZoneType, "$TorvicZoneVersion7",
         {"Computers", "Groups", "LocalGroups", "LocalUsers", "NisMaps", "Users"}},
        {"classic", DynamicSchemaType, Classic4ZoneType, "$TorvicZoneVersion4",
         {"Computers", "Groups", "NisMaps", "Users"}},
        {"classicsfu", SfuSchemaType, Classic3ZoneType, "$TorvicZoneVersion2",
         {"Computers", "Groups", "NisMaps", "Users"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string dn = "CN=" + std::string(c.name) + "," + ou;
      CreateZone(dn, c.schema, c.type, false, true, true);
      std::shared_ptr<IZone> zone = OpenZone(dn);
      EXPECT_EQ(c.type, zone->getZoneType());
      EXPECT_EQ(c.schema, zone->getSchemaType());
      EXPECT_EQ(dn, zone->getPath());
      EXPECT_EQ(c.name, zone->getZoneName());
      std::shared_ptr<IZone> again = OpenZone(zone->getPath());
      EXPECT_EQ(c.type, again->getZoneType());
      ADObject object = b->fetch(dn, nullptr, AD_ALL_OBJECTS);
      EXPECT_EQ(c.marker, object.getString("displayName", ""));
      std::vector<std::string> children = ChildNames(b, dn);
      for (const std::string& want : c.children)
        EXPECT_TRUE(std::find(children.begin(), children.end(), want) != children.end()) << want;
      if (c.type == TreeZoneType) {
        // Six containers and the store.
        EXPECT_EQ(7u, children.size());
        EXPECT_TRUE(dynamic_cast<TreeZone*>(zone.get()) != nullptr);
      } else {
        EXPECT_EQ(c.children.size(), children.size());
        auto* classic = dynamic_cast<ClassicZone*>(zone.get());
        ASSERT_TRUE(classic != nullptr);
        EXPECT_FALSE(classic->isPJEnabled());
      }
    }
  });
}

TEST_F(ZoneDc, ComputerZoneSitsInItsTreeZonesComputers) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string tree = "CN=tree," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    CreateZone("host1.example.test@" + tree, DynamicSchemaType, ComputerZoneType, false, false, false);
    std::shared_ptr<IZone> zone = OpenZone("host1.example.test@" + tree);
    EXPECT_EQ(ComputerZoneType, zone->getZoneType());
    EXPECT_EQ("host1.example.test:zone", zone->getZoneName());
    EXPECT_EQ("host1.example.test@" + tree, zone->getPath());
    EXPECT_EQ(tree, dynamic_cast<IZoneHasParent*>(zone.get())->getParent(false));
    ADObject object = b->fetch("CN=host1.example.test:zone,CN=Computers," + tree, nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ("$TorvicComputerZoneVersion1", object.getString("displayName", ""));
    EXPECT_TRUE(dynamic_cast<IZoneSupportNssLocalUser*>(zone.get()) != nullptr);
    EXPECT_TRUE(dynamic_cast<IZoneSupportComputer*>(zone.get()) == nullptr);
    // Its object opened directly is no zone the editor opens.
    ExpectBadData("Unsupported zone type", [&] { OpenZone(object.dn()); });
  });
}

TEST_F(ZoneDc, ZoneUserMadeAndSavedThroughTheZone) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string dn = "CN=tree," + ou;
    CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(dn);
    auto* users = dynamic_cast<IZoneSupportNssZoneUser*>(zone.get());
    ASSERT_TRUE(users != nullptr);
    std::shared_ptr<NssZoneUser> alice = users->newNssZUser("alice@example.test");
    alice->unixName = {true, "alice"};
    alice->uid = {true, 30001};
    alice->gid = {true, 10000};
    alice->shell = {true, "/bin/bash"};
    alice->home = {true, "/home/alice"};
    users->saveNssZUser(alice);
    ADObject scp = b->fetch("CN=alice@example.test,CN=Users," + dn, nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ("$TorvicUserVersion4", scp.getString("displayName", ""));
    std::vector<std::string> words(scp["keywords"].begin(), scp["keywords"].end());
    for (const std::string& w : {"parentLink:" + alice->adUser.sid().toMSString(), std::string("login:alice"),
                                 std::string("uid:30001")})
      EXPECT_TRUE(std::find(words.begin(), words.end(), w) != words.end()) << w;

    ExpectBadData("User already exists", [&] { users->newNssZUser("alice@example.test"); });
    std::shared_ptr<NssZoneUser> bob = users->newNssZUser("bob@example.test");
    bob->unixName = {true, "alice"};
    ExpectBadData("Duplicate Unix name", [&] { users->saveNssZUser(bob); });
    bob->unixName = {true, "bob@x"};
    ExpectBadData("unix name should not include '@' ", [&] { users->saveNssZUser(bob); });
    bob->unixName = {true, "dora"};
    ExpectBadData("Duplicate uname with AD user name in the same domain", [&] { users->saveNssZUser(bob); });
    ExpectBadData("Invalid alias suffix", [&] { users->newNssZUser("bob@example.test+0"); });

    auto* local = dynamic_cast<IZoneSupportNssLocalUser*>(zone.get());
    ASSERT_TRUE(local != nullptr);
    for (const char* bad : {"a:b", "a/b"}) ExpectBadData("value not allowed", [&] { local->newNssLocalUser(bad); });

    auto* groups = dynamic_cast<IZoneSupportNssZoneGroup*>(zone.get());
    ASSERT_TRUE(groups != nullptr);
    ADObject dist = LDAPBinding::createChild(ADObject(ou), "distg" + std::to_string(getpid() % 100000), "cn");
    dist["objectClass"] = "group";
    dist["sAMAccountName"] = dist.getString("cn", "");
    dist["groupType"] = "2";  // global distribution group
    b->add(dist);
    std::string name = dist.getString("cn", "") + "@example.test";
    ExpectBadData("Error: " + name + " is a distribution group.  Only security groups can be added to the zone",
                  [&] { groups->newZGroup(name); });
  });
}

TEST_F(ZoneDc, ZoneRightDelegatedOnItsContainer) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    std::string dn = "CN=tree," + ou;
    CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(dn);
    std::string alice = GetADUser("alice@example.test").sid().toMSString();
    auto dsacl = [&](const std::string& object) {
      auto r = tooltest::Run({"/usr/bin/samba-tool", "dsacl", "get", "--objectdn=" + object, "-H",
                              "ldap://" + dc_.host(), "--use-kerberos=required"});
      return r.out + r.err;
    };
    EXPECT_EQ(std::string::npos, dsacl("CN=Users," + dn).find(alice));
    zone->delegateRight("add_user", "alice@example.test");
    EXPECT_NE(std::string::npos, dsacl("CN=Users," + dn).find(alice));
    // The NIS servers group is made for its right when missing.
    zone->delegateRight("nisservers", "alice@example.test");
    EXPECT_NE(std::string::npos, dsacl("CN=zone_nis_servers,CN=Computers," + dn).find(alice));
    zone->delegateRight("nisservers", "alice@example.test");
    EXPECT_NO_THROW(zone->delegateRight("manage_roles_and_rights", "alice@example.test"));
    ExpectBadData("Invalid right for this zone: enable_pj",
                  [&] { zone->delegateRight("enable_pj", "alice@example.test"); });
    ExpectBadData("Unknown right: Add_User", [&] { zone->delegateRight("Add_User", "alice@example.test"); });
    ExpectBadData("Right not supported: modify_computer_role",
                  [&] { zone->delegateRight("modify_computer_role", "alice@example.test"); });
  });
}

TEST_F(ZoneDc, AccessZoneKeepsItsGroupAndCustomAttribute) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    std::string tree = "CN=tree," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    CreateZone(tree + "/web", NoSchemaType, AccessZoneType, false, false, false);
    std::shared_ptr<IZone> zone = OpenZone(tree + "/web");
    auto* access = dynamic_cast<AccessZone*>(zone.get());
    ASSERT_TRUE(access != nullptr);
    EXPECT_EQ(tree + "/web", zone->getPath());
    EXPECT_EQ(NoSchemaType, zone->getSchemaType());
    EXPECT_EQ(nullptr, zone->getSchema());
    EXPECT_EQ("", access->getGroup());
    EXPECT_THROW(access->setGroup("no-such-group@example.test"), torvic::NotFoundException);
    access->setGroup("unixusers@example.test");
    access->setCustomAttr("rack=7");
    zone->saveZone();
    std::shared_ptr<IZone> reopened = OpenZone(tree + "/web");
    EXPECT_EQ("unixusers@example.test", dynamic_cast<AccessZone*>(reopened.get())->getGroup());
    EXPECT_EQ("rack=7", dynamic_cast<AccessZone*>(reopened.get())->getCustomAttr());

    std::list<std::shared_ptr<IZone>> roles;
    dynamic_cast<TreeZone*>(OpenZone(tree).get())->getChildren(roles, false, true, false);
    ASSERT_EQ(1u, roles.size());
    EXPECT_EQ(tree + "/web", roles.front()->getPath());

    ExpectBadData("Right not supported: join", [&] { zone->delegateRight("join", "alice@example.test"); });
    ExpectBadData("Unknown right: nothing", [&] { zone->delegateRight("nothing", "alice@example.test"); });
    ExpectBadData("Bad zone name format (az not supported)", [&] {
      CreateZone("CN=classic," + ou, DynamicSchemaType, Classic4ZoneType, false, true, true);
      OpenZone("CN=classic," + ou + "/web");
    });
    zone->remove();
    EXPECT_THROW(OpenZone(tree + "/web"), torvic::NotFoundException);
  });
}

TEST_F(ZoneDc, ClassicStoreSwitchedAndComputerZone) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string dn = "CN=Classic," + ou;
    CreateZone(dn, DynamicSchemaType, Classic4ZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(dn);
    auto* classic = dynamic_cast<ClassicZone*>(zone.get());
    ASSERT_TRUE(classic != nullptr);
    EXPECT_EQ("classic", zone->getZoneName());
    ExpectBadData("PJ not enabled for this zone", [&] { classic->disablePJ(); });
    classic->enablePJ();
    EXPECT_TRUE(classic->isPJEnabled());
    classic->disablePJ();
    EXPECT_FALSE(dynamic_cast<ClassicZone*>(OpenZone(dn).get())->isPJEnabled());
    classic->disablePJ();
    classic->enablePJ();
    std::shared_ptr<IZone> reopened = OpenZone(dn);
    EXPECT_TRUE(dynamic_cast<ClassicZone*>(reopened.get())->isPJEnabled());

    std::string account = "cm" + std::to_string(getpid() % 100000);
    ADObject host = LDAPBinding::createChild(ADObject(ou), account, "cn");
    host["objectClass"] = "computer";
    host["sAMAccountName"] = account + "$";
    b->add(host);
    auto* computers = dynamic_cast<IZoneSupportComputer*>(reopened.get());
    std::shared_ptr<ZoneComputer> c = computers->newZoneComputer(account + "$@example.test");
    computers->saveZoneComputer(c);
    std::string path = c->profileName + "@" + dn;
    CreateZone(path, DynamicSchemaType, ClassicComputerZoneType, false, false, false);
    std::shared_ptr<IZone> machine = OpenZone(path);
    EXPECT_EQ(ClassicComputerZoneType, machine->getZoneType());
    EXPECT_EQ(path, machine->getPath());
    EXPECT_EQ("classic", machine->getZoneName());
    EXPECT_EQ(dn, dynamic_cast<IZoneHasParent*>(machine.get())->getParent(false));
    EXPECT_TRUE(dynamic_cast<IZoneSupportNssZoneUser*>(machine.get()) == nullptr);
    machine->remove();
    EXPECT_THROW(OpenZone(path), torvic::NotFoundException);
  });
}

TEST_F(ZoneDc, ComputersAndTheNisServersGroup) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string dn = "CN=joined," + ou;
    CreateZone(dn, DynamicSchemaType, Classic4ZoneType, false, false, true);
    ADObject group = b->fetch("CN=zone_nis_servers,CN=Computers," + dn, nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ("zone_nis_servers", group.getString("displayName", ""));
    EXPECT_EQ(36u, group.getString("sAMAccountName", "").size());
    std::shared_ptr<IZone> zone = OpenZone(dn);
    auto* joinable = dynamic_cast<IZoneJoinable*>(zone.get());
    ASSERT_TRUE(joinable != nullptr);
    EXPECT_ANY_THROW(joinable->createNisServersGroup()) << "the group is there";

    std::string account = "zj" + std::to_string(getpid() % 100000);
    ADObject host = LDAPBinding::createChild(ADObject(ou), account, "cn");
    host["objectClass"] = "computer";
    host["sAMAccountName"] = account + "$";
    b->add(host);
    auto* computers = dynamic_cast<IZoneSupportComputer*>(zone.get());
    std::shared_ptr<ZoneComputer> c = computers->newZoneComputer(account + "$@example.test");
    EXPECT_EQ(account + ".example.test", c->profileName);
    computers->saveZoneComputer(c);
    EXPECT_EQ("$TorvicComputerVersion2", c->profileObject.getString("displayName", ""));
    ExpectBadData("Computer already in zone", [&] { computers->newZoneComputer(account + "$@example.test"); });

    // A zone below the System container serves no NIS.
    std::string inSystem = "CN=zsys" + std::to_string(getpid()) + ",CN=System," + dc_.baseDn();
    CreateZone(inSystem, DynamicSchemaType, Classic4ZoneType, false, true, true);
    std::shared_ptr<IZone> sys = OpenZone(inSystem);
    ExpectBadData("A computer in a zone under the default system container cannot act as a NIS server.",
                  [&] { dynamic_cast<IZoneJoinable*>(sys.get())->createNisServersGroup(); });
    sys->remove();
  });
}

TEST_F(ZoneDc, NameServiceVariablesLiveBesideTheProperties) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    EXPECT_TRUE(IsRfcSchemaThere("example.test"));
    std::string dn = "CN=tree," + ou;
    CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(dn);
    auto* ng = dynamic_cast<NGZone*>(zone.get());
    ASSERT_TRUE(ng != nullptr);
    ng->setNssVars({{"shell", "/bin/ksh"}, {"empty", ""}});
    zone->saveZone();
    std::map<std::string, std::string> vars;
    dynamic_cast<NGZone*>(OpenZone(dn).get())->getNssVars(vars);
    EXPECT_EQ((std::map<std::string, std::string>{{"shell", "/bin/ksh"}}), vars);
    ng->setNssVars({});
    zone->saveZone();
    std::shared_ptr<IZone> again = OpenZone(dn);
    vars.clear();
    dynamic_cast<NGZone*>(again.get())->getNssVars(vars);
    EXPECT_TRUE(vars.empty());
    // The zone properties stay.
    EXPECT_EQ("Dynamic_Schema_2_0", dynamic_cast<SchemaBase*>(again->getSchema())->getZoneProp("schema"));
  });
}

TEST_F(ZoneDc, CreationsRefusedBeforeAnyWrite) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string tree = "CN=tree," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    size_t before = ChildNames(b, "CN=Computers," + tree).size();
    struct {
      std::string path;
      SchemaType schema;
      ZoneType type;
      const char* error;
    } cases[] = {
        {"host1@" + tree, DynamicSchemaType, ComputerZoneType, "Machine zone name must be FQDN"},
        {"host1.@" + tree, DynamicSchemaType, ComputerZoneType, "Machine zone name must be FQDN"},
        {"host1.example.test@" + tree, SfuSchemaType, ComputerZoneType, "Machine zone can not be SFU zone"},
        {"host1.example.test@" + tree, DynamicSchemaType, TreeZoneType, "Invalid zone type"},
        {"CN=other," + ou, DynamicSchemaType, AccessZoneType, "Invalid zone type"},
        {tree + "/web", DynamicSchemaType, TreeZoneType, "Invalid zone type"},
    };
    for (const auto& c : cases)
      ExpectBadData(c.error, [&] { CreateZone(c.path, c.schema, c.type, false, false, false); });
    EXPECT_EQ(before, ChildNames(b, "CN=Computers," + tree).size());
    EXPECT_EQ(1u, ChildNames(b, ou).size());
  });
}

}  // namespace
