#include "authz/brulo/pj_store.h"

#include <gtest/gtest.h>

#include "store_objects.h"
#include "ulmo/torvic_exception.h"

namespace brulo {
namespace {

TEST(RulesStore, VersionIsTheTrailingNumber) {
  struct Case {
    const char* text;
    int version;
  } cases[] = {
      {"$TorvicPJContainerVersion1", 1},  {"$TorvicPJContainerVersion2", 2},
      {"$TorvicPJContainerVersion10", 10}, {"$TorvicPJContainerVersion7", 7},
      {"$TorvicPJContainerVersionX", -1},  {"", -1},
      {"12345678901234", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.version, StoreVersion(c.text)) << c.text;
}

TEST(RulesStore, ZeroStampsSayNothing) {
  EXPECT_TRUE(IsZeroStamp(""));
  EXPECT_TRUE(IsZeroStamp("smartrefresh:0|"));
  EXPECT_TRUE(IsZeroStamp("|asg=0;role=0;right=0"));
  EXPECT_FALSE(IsZeroStamp("smartrefresh:133|"));
  EXPECT_FALSE(IsZeroStamp("|asg=0;role=5;right=0"));
}

TEST(RulesStore, ParentDnSkipsEscapedCommas) {
  EXPECT_EQ("CN=b,DC=x", ParentDn("CN=a\\,c,CN=b,DC=x"));
  EXPECT_EQ("DC=x", ParentDn("CN=a,CN=b,DC=x", 2));
  EXPECT_EQ("", ParentDn("DC=x"));
}

TEST(RulesStore, ReadsRolesRightsAndAssignmentsOfAClassicStore) {
  storefx::StoreBuilder b(1);
  std::string cmd = b.command("ls", "*/ls", "$", 0, 16, true);
  std::string env = b.env("webenv", {cmd});
  std::string pam = b.pam("x", "sshd");
  std::string web = b.role("web", {pam}, 0, "", env);
  std::string ops = b.role("ops", {});
  b.application()[torvic::AD::AZ_APPLICATION_DATA] = BruloParser::WriteV1ApplicationData(false);
  b.assign(web, "u", "CN=alice,DC=x");
  b.assign(ops, "g", "CN=admins,DC=x", 5, 10);
  RulesStore s = BuildStore(b.objects());
  EXPECT_TRUE(s.present);
  EXPECT_EQ(1, s.version);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(b.storeDn(), s.storeDn);
  EXPECT_EQ("smartrefresh:133000000000000000", s.stamp);
  ASSERT_NE(nullptr, s.role(web));
  EXPECT_EQ("web", s.role(web)->name);
  EXPECT_EQ("webenv", s.role(web)->rsh);
  EXPECT_EQ(0u, s.role(web)->sysrights);
  EXPECT_EQ(8u, s.role(ops)->sysrights);
  ASSERT_NE(nullptr, s.right(pam));
  EXPECT_EQ("sshd", s.right(pam)->name);
  EXPECT_EQ("ls", s.right(cmd)->name);
  ASSERT_EQ(2u, s.assignments.size());
  EXPECT_EQ(b.appDn(), s.assignments[0].scopeDn);
  EXPECT_EQ(5, s.assignments[1].start);
  EXPECT_EQ(10, s.assignments[1].end);
  // DNs are found whatever their case.
  EXPECT_NE(nullptr, s.role(LowerDn(web)));
}

TEST(RulesStore, UnknownAndGarbledObjectsAreSkipped) {
  storefx::StoreBuilder b(2);
  std::string ok = b.role("ok", {}, 0x00B);
  std::string bad = b.role("bad", {});
  b.objects();
  std::vector<torvic::ADObject> objects = b.objects();
  for (torvic::ADObject& o : objects)
    if (o.dn() == bad) o[torvic::AD::AZ_APPLICATION_DATA] = "sysrights=lots";
  torvic::ADObject odd("CN=odd," + b.appDn());
  odd[torvic::AD::OBJECT_CLASS] = "user";
  objects.push_back(odd);
  torvic::ADObject right("CN=r," + b.appDn());
  right[torvic::AD::OBJECT_CLASS] = torvic::AD::CLASS_AZ_OPERATION;
  right[torvic::AD::AZ_OPERATION_ID] = 0x09000001;
  objects.push_back(right);
  torvic::ADObject asg("CN=CRA_x,CN=AzRoleObjectContainer-app," + b.appDn());
  asg[torvic::AD::OBJECT_CLASS] = torvic::AD::CLASS_AZ_ROLE;
  asg[torvic::AD::TASKS_FOR_AZ_ROLE] = ok;
  asg[torvic::AD::AZ_APPLICATION_DATA] = "from=0;to=0;ptype=q";
  objects.push_back(asg);
  RulesStore s = BuildStore(objects);
  EXPECT_NE(nullptr, s.role(ok));
  EXPECT_EQ(nullptr, s.role(bad));
  EXPECT_TRUE(s.rights.empty());
  EXPECT_TRUE(s.assignments.empty());
}

TEST(RulesStore, AWrongSizedTimeBoxMakesTheRoleRestricted) {
  storefx::StoreBuilder b(2);
  std::string r = b.role("r", {}, 0x00B);
  std::vector<torvic::ADObject> objects = b.objects();
  for (torvic::ADObject& o : objects)
    if (o.dn() == r) o[torvic::AD::AZ_APPLICATION_DATA] = "timebox=" + std::string(40, 'F');
  RulesStore s = BuildStore(objects);
  ASSERT_NE(nullptr, s.role(r));
  EXPECT_EQ(std::string(21, '\0'), s.role(r)->timebox);
  PJAssignment a;
  EXPECT_FALSE(InForce(a, *s.role(r), time(nullptr)));
}

// A store without a version, or whose application is not found, is no
// store in use (rather than a store of version 0).
TEST(RulesStore, AStoreWithoutVersionOrApplicationIsNone) {
  storefx::StoreBuilder b(2);
  b.role("r", {}, 0x00B);
  std::vector<torvic::ADObject> objects = b.objects();
  for (const char* version : {"$TorvicPJContainerVersion", "", "$TorvicPJContainerVersionX"}) {
    objects[1][torvic::AD::AZ_APPLICATION_VERSION] = version;
    RulesStore s = BuildStore(objects);
    EXPECT_FALSE(s.present) << version;
    EXPECT_TRUE(s.roles.empty()) << version;
  }
  objects[1][torvic::AD::AZ_APPLICATION_VERSION] = "$TorvicPJContainerVersion2";
  EXPECT_TRUE(BuildStore(objects).present);
  objects[1][torvic::AD::AZ_APPLICATION_NAME] = "systemauthorization";
  EXPECT_FALSE(BuildStore(objects).present);
  EXPECT_THROW(BuildStore({}), torvic::BadDataException);
}

TEST(RulesStore, HourMapLayout) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string box(21, '\0');
  // Saturday 16:00-23:59 is byte 0; Sunday 00:00-07:59 byte 1.
  box[0] = 1;
  struct tm tm = {};
  tm.tm_year = 127;  // 2027
  tm.tm_mon = 0;
  tm.tm_mday = 2;  // a Saturday
  tm.tm_hour = 16;
  EXPECT_TRUE(HourAllowed(box, timegm(&tm)));
  tm.tm_hour = 17;
  EXPECT_FALSE(HourAllowed(box, timegm(&tm)));
  EXPECT_TRUE(HourAllowed("", timegm(&tm)));
  EXPECT_FALSE(HourAllowed(std::string(20, '\xff'), timegm(&tm)));
}

}  // namespace
}  // namespace brulo
