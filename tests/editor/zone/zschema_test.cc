// The zone schemas without a directory: crammed dictionaries read and
// written, the profile version table, the properties and marker a new zone
// gets by kind, and which schema class a stored zone object selects.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ldap/my_binding.h"
#include "ulmo/torvic_exception.h"
#include "zone/zschema.h"

namespace {

using torvic::ADAttribute;
using torvic::ADObject;

std::vector<std::string> Values(const ADAttribute& a) { return std::vector<std::string>(a.begin(), a.end()); }

ADAttribute Attr(const std::vector<std::string>& values) {
  ADAttribute a("keywords");
  for (const std::string& v : values) a.addVal(v, false, false);
  return a;
}

std::shared_ptr<MyBinding> NoBinding() { return std::make_shared<MyBinding>(nullptr); }

ADObject Zone(const std::string& dn) {
  ADObject z;
  z.dn(dn);
  return z;
}

TEST(CrammedDictionary, ReadsPairsAndJoinsOnlyMultiValuedKeys) {
  SchemaScpDynamic schema(Zone("CN=z,DC=example,DC=test"), NoBinding(), 6);
  struct {
    std::vector<std::string> stored;
    DictMap want;
  } cases[] = {
      {{"a:1", "b:x:y", "c"}, {{"a", "1"}, {"b", "x:y"}, {"c", "c"}}},
      {{":z"}, {{"", "z"}}},
      {{"k:1", "k:2"}, {{"k", "2"}}},  // single-valued: the last wins
      {{"member:a", "member:b", "member:c"}, {{"member", "a,b,c"}}},
      {{"member:", "member:5"}, {{"member", "5"}}},  // the held value was empty
      {{"member:5", "member:"}, {{"member", "5,"}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ADAttribute a = Attr(c.stored);
    DictMap got{{"stale", "x"}};
    schema.DivaDict(&a, got, ADObject());
    EXPECT_EQ(c.want, got) << c.stored.size() << " values";
  }
  DictMap got{{"stale", "x"}};
  schema.DivaDict(nullptr, got, ADObject());
  EXPECT_TRUE(got.empty());
}

TEST(CrammedDictionary, SimpleReadJoinsEveryKeyAndKeepsTheMap) {
  ADAttribute a = Attr({"k:1", "k:2", "j:3"});
  DictMap got{{"old", "1"}};
  EXPECT_EQ(&a, SimpleDivaDict(&a, got));
  EXPECT_EQ((DictMap{{"old", "1"}, {"k", "1,2"}, {"j", "3"}}), got);
  EXPECT_EQ(nullptr, SimpleDivaDict(nullptr, got));
}

std::string Names(int count, size_t width, int from = 0) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    std::string n = std::to_string(i);
    n = std::string(width - n.size(), 'm') + n;
    out += (out.empty() ? "" : ",") + n;
  }
  return out;
}

TEST(CrammedDictionary, MemberListIsCutAtCommasIntoValuesOfAtMost256) {
  // Key "member": at most 249 characters after "member:".
  ADAttribute a = Attr({"old:1"});
  SchemaBase::DivaAttrs(a, {{"member", Names(100, 9)}, {"gid", "7"}});
  std::vector<std::string> want = {"gid:7"};
  for (int i = 0; i < 4; ++i) want.push_back("member:" + Names(25, 9, 25 * i));
  EXPECT_EQ(want, Values(a));
  for (const std::string& v : Values(a)) EXPECT_LE(v.size(), 256u);

  std::string exact = Names(24, 9) + "," + std::string(9, 'x');  // 249
  ASSERT_EQ(249u, exact.size());
  std::string within = "a,,b";
  for (const std::string& list : {exact, within}) {
    SchemaBase::DivaAttrs(a, {{"member", list}});
    EXPECT_EQ(std::vector<std::string>{"member:" + list}, Values(a));
  }
  SchemaBase::DivaAttrs(a, {});
  EXPECT_TRUE(a.isEmpty());
}

TEST(CrammedDictionary, AMemberThatCannotBeStoredIsRefusedNotDropped) {
  std::string tooLong = Names(30, 9) + "," + std::string(250, 'y');
  std::string withEmpty = Names(15, 9) + ",," + Names(15, 9, 15);
  for (const std::string& list : {tooLong, withEmpty}) {
    ADAttribute a = Attr({"gid:1"});
    EXPECT_THROW(SchemaBase::DivaAttrs(a, {{"member", list}}), torvic::BadDataException);
    EXPECT_EQ(std::vector<std::string>{"gid:1"}, Values(a)) << "unchanged after a refusal";
  }
}

TEST(CrammedDictionary, SetWithAnEmptyValueRemovesThePair) {
  SchemaScpDynamic schema(Zone("CN=z,DC=example,DC=test"), NoBinding(), 6);
  ADObject o;
  o["description"] = "a:1";
  o["description"].addVal("b:2", false, false);
  schema.SetDivaAttr(o, "description", "c", "3");
  EXPECT_EQ((std::vector<std::string>{"a:1", "b:2", "c:3"}), Values(o["description"]));
  schema.SetDivaAttr(o, "description", "a", "");
  EXPECT_EQ((std::vector<std::string>{"b:2", "c:3"}), Values(o["description"]));
}

TEST(ZoneSchema, ProfileVersionsByFamilyAndZoneVersion) {
  struct {
    SchemaType family;
    int version, user, group, computer;
  } cases[] = {
      {DynamicSchemaType, 6, 4, 4, 3}, {DynamicSchemaType, 2, 2, 2, 2}, {RfcSchemaType, 5, 3, 3, 2},
      {RfcSchemaType, 7, 5, 5, 3},     {SfuSchemaType, 9, 0, 0, 3},     {DynamicSchemaType, 3, 0, 0, 0},
      {RfcSchemaType, 6, 0, 0, 0},     {SfuSchemaType, 8, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ProfileVersions v = ProfileVersionsFor(c.family, c.version);
    EXPECT_EQ(c.user, v.userVersion) << c.family << "/" << c.version;
    EXPECT_EQ(c.group, v.groupVersion) << c.family << "/" << c.version;
    EXPECT_EQ(c.computer, v.computerVersion) << c.family << "/" << c.version;
  }
  ADObject z = Zone("CN=z,DC=example,DC=test");
  EXPECT_EQ(3, NGSchemaScpDynamic(z, NoBinding(), 6).getComputerVersion());
  EXPECT_EQ(2, SchemaScpRfc(z, NoBinding(), 5).getComputerVersion());
  EXPECT_EQ(3, SchemaSfu(z, NoBinding(), 9).getComputerVersion());
}

TEST(ZoneSchema, NewZoneDataByKind) {
  const std::string dn = "CN=web\\2C east,OU=Zones,DC=example,DC=test";
  struct {
    std::function<std::shared_ptr<SchemaBase>(ADObject)> make;
    std::string marker;
    DictMap has;
    std::vector<std::string> absent;
  } cases[] = {
      {[](ADObject z) { return std::make_shared<NGSchemaScpDynamic>(z, NoBinding(), 6); },
       "$TorvicZoneVersion6",
       {{"schema", "Dynamic_Schema_2_0"}, {"defaultgid", "-1"}, {"defaultshell", "%{shell}"},
        {"defaulthome", "%{home}/%{user}"}, {"defaultgecos", "%{u:description}"}, {"truncatename", "False"},
        {"uidnext", "10000"}, {"availableshells", "/bin/bash:/bin/csh:/bin/ksh:/bin/sh:/bin/tcsh"}},
       {"nisdomain", "sfudomain"}},
      {[](ADObject z) { return std::make_shared<MachineRfc>(z, NoBinding(), 8); },
       "$TorvicComputerZoneVersion1",
       {{"schema", "QHN_RFC_2307"}, {"defaultgid", "-1"}, {"defaultshell", "%{shell}"}},
       {"truncatename", "nisdomain"}},
      {[](ADObject z) { return std::make_shared<SchemaScpDynamic>(z, NoBinding(), 4); },
       "$TorvicZoneVersion4",
       {{"schema", "Dynamic_Schema_2_0"}, {"defaultshell", "/bin/bash"}, {"defaulthome", "/home/${user}"},
        {"truncatename", "False"}},
       {"defaultgid", "defaultgecos"}},
      {[](ADObject z) { return std::make_shared<SchemaSfu>(z, NoBinding(), 2); },
       "$TorvicZoneVersion2",
       {{"schema", "SFU_3_0"}, {"nisdomain", "web, east"}, {"sfudomain", "example.test"},
        {"defaultshell", "/bin/bash"}},
       {"defaultgid"}},
  };
  for (const auto& c : cases) {
    ADObject z = Zone(dn);
    z["description"] = "stale:1";
    std::shared_ptr<SchemaBase> s = c.make(z);
    s->setZoneData();
    // The schema wrote into the zone's own object.
    EXPECT_EQ(c.marker, z.getString("displayName", ""));
    for (const auto& kv : c.has) EXPECT_EQ(kv.second, s->getZoneProp(kv.first)) << c.marker << " " << kv.first;
    for (const std::string& k : c.absent) EXPECT_EQ("", s->getZoneProp(k)) << c.marker << " " << k;
    EXPECT_EQ("", s->getZoneProp("stale"));
  }
}

TEST(ZoneSchema, ZonePropertiesSetAndRemoved) {
  ADObject z = Zone("CN=z,DC=example,DC=test");
  NGSchemaScpDynamic s(z, NoBinding(), 6);
  s.setNisDomain("nis.example");
  EXPECT_EQ("nis.example", s.getNisDomain());
  EXPECT_EQ("nisdomain:nis.example", z.getString("description", ""));
  s.setZoneProp("nisdomain", "");
  EXPECT_EQ("", s.getNisDomain());
  EXPECT_TRUE(z["description"].isEmpty());
  EXPECT_EQ("", s.getZoneProp("absent"));
}

TEST(ZoneSchema, StoredZoneSelectsItsSchemaClass) {
  struct {
    std::string displayName;
    std::vector<std::string> description;
    int type, version;
    bool tree, machine;
    std::string error;  // "" for success
  } cases[] = {
      {"$TorvicComputerZoneVersion1", {"schema:QHN_RFC_2307"}, 2, 8, true, true, ""},
      {"$TorvicComputerZoneVersion1", {"schema:Dynamic_Schema_2_0"}, 3, 8, true, true, ""},
      {"$TorvicZoneVersion6", {"uidnext:1", "schema:Dynamic_Schema_2_0"}, 3, 6, true, false, ""},
      {"$TorvicZoneVersion7", {"schema:QHN_RFC_2307"}, 2, 7, true, false, ""},
      {"$TorvicZoneVersion5", {"schema:QHN_RFC_2307"}, 2, 5, false, false, ""},
      {"$TorvicZoneVersion2", {"schema:Dynamic_Schema_2_0"}, 3, 2, false, false, ""},
      {"$TorvicZoneVersion3", {"schema:SFU_3_0"}, 1, 3, false, false, ""},
      {"$TorvicZoneVersion9", {"schema:SFU_3_0"}, 1, 9, true, false, ""},
      {"$TorvicZoneVersion3", {"schema:Dynamic_Schema_2_0"}, 0, 0, false, false,
       "Schema type is not supported for zone version"},
      {"$TorvicZoneVersion12", {"schema:QHN_RFC_2307"}, 0, 0, false, false,
       "Schema type is not supported for zone version"},
      {"$TorvicZoneVersion6", {"schema:Dynamic_Schema_2_0", "schema:QHN_RFC_2307"}, 0, 0, false, false,
       "Schema type is not supported for zone version"},
      {"$TorvicZoneVersion6", {"schema:dynamic_schema_2_0"}, 0, 0, false, false,
       "Schema type is not supported for zone version"},
      {"$TorvicZoneVersion6", {}, 0, 0, false, false, "Schema type is not supported for zone version"},
      {"$TorvicAccessZone1", {"schema:SFU_3_0"}, 0, 0, false, false, "CN=z,DC=example,DC=test is not a zone"},
      {"", {"schema:SFU_3_0"}, 0, 0, false, false, "CN=z,DC=example,DC=test is not a zone"},
  };
  for (const auto& c : cases) {
    ADObject z = Zone("CN=z,DC=example,DC=test");
    if (!c.displayName.empty()) z["displayName"] = c.displayName;
    for (const std::string& v : c.description) z["description"].addVal(v, false, false);
    SCOPED_TRACE(c.displayName + " " + std::to_string(c.description.size()));
    if (!c.error.empty()) {
      try {
        GetSchema(z, NoBinding());
        ADD_FAILURE() << "accepted";
      } catch (const torvic::BadDataException& e) {
        EXPECT_EQ(c.error, e.what());
      }
      continue;
    }
    std::shared_ptr<IZoneSchema> s = GetSchema(z, NoBinding());
    EXPECT_EQ(c.type, s->getSchemaType());
    EXPECT_EQ(c.version, s->version());
    EXPECT_EQ(c.tree, s->isTreeZone());
    EXPECT_EQ(c.machine, s->isMachineZone());
  }
}

TEST(ZoneSfu, NamesMustBeOfTheSfuDomain) {
  ADObject z;
  z.dn("CN=sfuzone,DC=example,DC=test");
  SchemaSfu s(z, NoBinding(), 2);
  s.setZoneData();
  struct {
    const char* name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"alice@example.test", nullptr},
      {"alice@EXAMPLE.Test", nullptr},
      {"alice", "User/Group name must include domain"},
      {"alice@other.test", "User/Group is not from SfuDomain"},
      {"alice@x@example.test", "User/Group is not from SfuDomain"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(s.checkUserGroupName(c.name)) << c.name;
      continue;
    }
    try {
      s.checkUserGroupName(c.name);
      ADD_FAILURE() << c.name;
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ(c.error, e.what()) << c.name;
    }
  }
  EXPECT_EQ("sfuzone", s.getNisDomain());
  EXPECT_EQ(2, s.getComputerVersion());
  EXPECT_FALSE(s.isTreeZone());
}

}  // namespace
