// The zone schemas against the test domain controller: the profile
// look-ups by SID, uid, login name, name and cn, the profile containers
// and their time stamps, and a new zone's data read back as its schema.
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

class ZoneSchemaDc : public editortest::EditorDcTest {};

ADObject Add(const std::shared_ptr<MyBinding>& b, const ADObject& parent, const std::string& cn,
             const std::vector<std::string>& classes, const std::vector<std::string>& keywords = {}) {
  ADObject o = LDAPBinding::createChild(parent, cn, "cn");
  for (const std::string& c : classes) o["objectClass"].addVal(c, false, false);
  for (const std::string& k : keywords) o["keywords"].addVal(k, false, false);
  b->add(o);
  return o;
}

const char kSid[] = "S-1-5-21-1000-2000-3000-1001";

TEST_F(ZoneSchemaDc, ProfileLookupsMatchOnlyTheirOwnKey) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zone = Add(b, ADObject(ou), "zone1", {"container"});
    ADObject users = Add(b, zone, "Users", {"container"});
    ADObject groups = Add(b, zone, "Groups", {"container"});
    Add(b, users, "p-main", {"serviceConnectionPoint"}, {std::string("parentLink:") + kSid, "login:alice"});
    Add(b, users, "p-alias", {"serviceConnectionPoint"},
        {std::string("parentLink:") + kSid, "altIndex:2", "login:alice2"});
    ADObject managed = LDAPBinding::createChild(users, "p-managed", "cn");
    managed["objectClass"] = "serviceConnectionPoint";
    managed["managedBy"] = groups.dn();
    b->add(managed);
    ADObject star = LDAPBinding::createChild(users, "p*star", "cn");
    star["objectClass"].addVal("serviceConnectionPoint", false, false);
    star["objectClass"].addVal("posixAccount", false, false);
    star["uid"] = "a*";
    star["keywords"] = "login:a*";
    b->add(star);
    Add(b, users, "p-xlogin", {"serviceConnectionPoint"}, {"xlogin:bob"});
    Add(b, groups, "only-in-groups", {"serviceConnectionPoint"}, {"login:carol"});

    torvic::SID sid = torvic::SID::fromMSString(kSid);
    using Lookup = std::function<ADObject()>;
    struct {
      const char* what;
      Lookup run;
      const char* cn;  // nullptr: not found
    } cases[] = {
        {"main profile by SID", [&] { return FindAltScpBySid(b, zone, sid, "Users", "CN=nobody", 0); }, "p-main"},
        {"alias 2 by SID", [&] { return FindAltScpBySid(b, zone, sid, "Users", "CN=nobody", 2); }, "p-alias"},
        {"alias 3 by SID", [&] { return FindAltScpBySid(b, zone, sid, "Users", "CN=nobody", 3); }, nullptr},
        {"by managing DN", [&] {
           return FindAltScpBySid(b, zone, torvic::SID::fromMSString("S-1-5-21-9-9-9-9"), "Users",
                                        groups.dn(), 0);
         }, "p-managed"},
        {"login alice", [&] { return FindScpByLoginName(b, zone, "alice", "Users"); }, "p-main"},
        {"login is not a key suffix", [&] { return FindScpByLoginName(b, zone, "bob", "Users"); }, nullptr},
        {"login with a star", [&] { return FindScpByLoginName(b, zone, "a*", "Users"); }, "p*star"},
        {"login star is no pattern", [&] { return FindScpByLoginName(b, zone, "al*", "Users"); }, nullptr},
        {"uid with a star", [&] { return FindScpByUid(b, zone, "a*", "Users"); }, "p*star"},
        {"uid star is no pattern", [&] { return FindScpByUid(b, zone, "*", "Users"); }, nullptr},
        {"name", [&] { return FindScpByName(b, zone, "p-alias", "Users"); }, "p-alias"},
        {"cn with a star", [&] { return FindScpByCN(b, zone, "p*star", "Users"); }, "p*star"},
        {"cn star is no pattern", [&] { return FindScpByCN(b, zone, "p*", "Users"); }, nullptr},
        {"other container", [&] { return FindScpByCN(b, zone, "only-in-groups", "Users"); }, nullptr},
        {"its own container", [&] { return FindScpByLoginName(b, zone, "carol", "Groups"); }, "only-in-groups"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.cn == nullptr) {
        try {
          c.run();
          ADD_FAILURE() << "found";
        } catch (const torvic::NotFoundException& e) {
          EXPECT_STREQ("could not find zone entry", e.what());
        }
      } else {
        EXPECT_EQ(c.cn, c.run().getString("cn", ""));
      }
    }
  });
}

TEST_F(ZoneSchemaDc, ContainersAreMadeOnceAndStampedAlone) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = Add(b, ADObject(ou), "zone2", {"container"});
    ADObject users = Add(b, zoneObject, "Users", {"container"});
    NGSchemaScpDynamic s(zoneObject, b, 6);
    s.checkAndCreateContainer("LocalUsers");
    ADObject local = b->fetch("CN=LocalUsers," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS);
    local["description"] = "other:1";
    b->update(local, 2);
    s.checkAndCreateContainer("LocalUsers");  // there: nothing made, nothing thrown

    time_t before = time(nullptr);
    s.updateContainerTimestamp("LocalUsers");
    local = b->fetch("CN=LocalUsers," + zoneObject.dn(), nullptr, AD_ALL_OBJECTS);
    std::vector<std::string> values(local["description"].begin(), local["description"].end());
    ASSERT_EQ(1u, values.size());
    ASSERT_EQ(0u, values[0].rfind("lastupdatetime:", 0)) << values[0];
    long long stamp = std::stoll(values[0].substr(15));
    long long unix = (stamp - 116444736000000000LL) / 10000000LL;
    EXPECT_GE(unix, before - 1);
    EXPECT_LE(unix, time(nullptr) + 1);

    EXPECT_THROW(s.updateContainerTimestamp("LocalGroups"), torvic::NotFoundException);
    // A missing profile is a null object, not an error.
    EXPECT_TRUE(s.findScpByCN("p-x", "Users").isNull());
  });
}

TEST_F(ZoneSchemaDc, NewZoneDataReadsBackAsItsSchema) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    struct {
      std::function<std::shared_ptr<SchemaBase>(ADObject)> make;
      int type, version;
      bool tree, machine;
    } cases[] = {
        {[&](ADObject z) { return std::make_shared<NGSchemaScpDynamic>(z, b, 6); }, 3, 6, true, false},
        {[&](ADObject z) { return std::make_shared<MachineRfc>(z, b, 8); }, 2, 8, true, true},
        {[&](ADObject z) { return std::make_shared<SchemaSfu>(z, b, 2); }, 1, 2, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
      ADObject z = LDAPBinding::createChild(ADObject(ou), "zone" + std::to_string(++n), "cn");
      z["objectClass"] = "container";
      c.make(z)->setZoneData();
      b->add(z);
      ADObject read = b->fetch(z.dn(), nullptr, AD_ALL_OBJECTS);
      std::shared_ptr<IZoneSchema> s = GetSchema(read, b);
      EXPECT_EQ(c.type, s->getSchemaType()) << n;
      EXPECT_EQ(c.version, s->version()) << n;
      EXPECT_EQ(c.tree, s->isTreeZone()) << n;
      EXPECT_EQ(c.machine, s->isMachineZone()) << n;
    }
  });
}

}  // namespace

namespace {

TEST_F(ZoneSchemaDc, ComputerProfilesFollowTheirComputer) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zoneObject = Add(b, ADObject(ou), "zone3", {"container"});
    Add(b, zoneObject, "Computers", {"container"});
    std::string account = "zc" + std::to_string(getpid() % 100000);
    ADObject host = LDAPBinding::createChild(ADObject(ou), account, "cn");
    host["objectClass"] = "computer";
    host["sAMAccountName"] = account + "$";
    b->add(host);
    NGSchemaScpDynamic s(zoneObject, b, 6);

    auto c = std::make_shared<ZoneComputer>();
    c->adComputer = GetADComputer(account + "$@example.test");
    c->profileName = account + ".example.test";
    c->isNew = true;
    c->dictionary["cpus"] = "4";
    s.saveComputer(c);
    EXPECT_FALSE(c->isNew);
    // The computer had no DNS name: it gets the profile's.
    EXPECT_EQ(account + ".example.test",
              b->fetch(host.dn(), nullptr, AD_ALL_OBJECTS).getString("dNSHostName", ""));
    ADObject stored = b->fetch("CN=" + account + ".example.test,CN=Computers," + zoneObject.dn(), nullptr,
                               AD_ALL_OBJECTS);
    EXPECT_EQ("$TorvicComputerVersion3", stored.getString("displayName", ""));

    auto byName = std::make_shared<ZoneComputer>();
    s.loadComputer(account + "$@example.test", byName);
    EXPECT_EQ("4", byName->dictionary["cpus"]);
    EXPECT_EQ(account + ".example.test", byName->profileName);

    std::string sid = c->adComputer.sid().toMSString();
    b->remove(host, false);
    std::vector<std::shared_ptr<ZoneComputer>> listed;
    s.getComputers("", listed);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("*" + sid, listed[0]->computerName);
    EXPECT_TRUE(listed[0]->adComputer.isNull());
    auto orphan = std::make_shared<ZoneComputer>();
    s.loadComputer("*" + sid, orphan);
    EXPECT_EQ("*" + sid, orphan->computerName);
    EXPECT_EQ("4", orphan->dictionary["cpus"]);

    s.deleteComputer(orphan);
    listed.clear();
    s.getComputers("", listed);
    EXPECT_TRUE(listed.empty());
    auto unsaved = std::make_shared<ZoneComputer>();
    unsaved->isNew = true;
    EXPECT_THROW(s.deleteComputer(unsaved), torvic::BadDataException);
  });
}

}  // namespace
