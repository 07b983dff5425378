// What a client other than root is shown of an object, the category of
// objects and filters, restricted copies, and the client API's code table
// behind SysStatusMap.
#include "platform/libulmo/objects/ad_object_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

TEST(ADObjectHelper, CensorDropsTheDaemonsOwnStateFromACopy) {
  ADObject cached("CN=alice,CN=Users,DC=example,DC=test");
  cached[AD_USERNAME] = "alice";
  cached[TORVIC_UID] = 10001u;
  const char* secret[] = {TORVIC_PASSWD_HASH,         TORVIC_PASSWD_SALT,
                          TORVIC_HASH_TIME,           TORVIC_USER_SERVICE_TICKET,
                          TORVIC_USER_SALT,           TORVIC_USER_SERVICE_TICKET_USN,
                          TORVIC_FAILED_AUTH_COUNT,   TORVIC_LOCKOUT_TIME,
                          TORVIC_USERPASSWORD,        TORVIC_PREFER_AD_LOGIN};
  for (const char* name : secret) cached[name] = "x";
  ADObject shown = cached;
  ADObjectHelper::GetObjectHelper()->censor(shown);
  for (const char* name : secret) {
    EXPECT_FALSE(shown.attributeExists(name, false)) << name;
    EXPECT_TRUE(cached.attributeExists(name, true)) << name;  // the shared original is untouched
  }
  EXPECT_EQ("alice", shown.getString(AD_USERNAME, ""));
  EXPECT_EQ(10001u, shown.getUInt(TORVIC_UID, 0));
  EXPECT_EQ(cached.dn(), shown.dn());
  EXPECT_EQ(cached.guid().toDN(), shown.guid().toDN());
  EXPECT_TRUE(ADObjectHelper::isCensored("TORVICPASSWDHASH"));

  ADObject empty;
  ADObjectHelper::GetObjectHelper()->censor(empty);
  EXPECT_TRUE(empty.isNull());
}

TEST(ADObjectHelper, CensorDropsTheDirectorysSecretsInAnyCase) {
  ADObject user(std::string("CN=alice,CN=Users,DC=example,DC=test"));
  user[AD_USERNAME] = "alice";
  const char* const secrets[] = {"unicodePwd", "UNICODEPWD", "supplementalCredentials",
                                 "ms-Mcs-AdmPwd", "trustAuthIncoming", TORVIC_USER_SERVICE_TICKET};
  for (const char* name : secrets) user[name] = "secret";
  ADObject shown = user;
  ADObjectHelper::GetObjectHelper()->censor(shown);
  for (const char* name : secrets) {
    EXPECT_TRUE(ADObjectHelper::isCensored(name)) << name;
    EXPECT_FALSE(shown.attributeExists(name, false)) << name;
    // The object given, perhaps shared through the cache, keeps them.
    EXPECT_EQ("secret", user.getString(name, "")) << name;
  }
  EXPECT_EQ("alice", shown.getString(AD_USERNAME, ""));
  EXPECT_EQ(user.dn(), shown.dn());
}

TEST(ADObjectHelper, CategoriesAndRestrictedCopies) {
  const struct {
    std::vector<const char*> classes;
    std::string category;
  } cases[] = {
      {{"top", "person", "organizationalPerson", "user"}, AD_USER_CATEGORY},
      {{"top", "person", "organizationalPerson", "user", "computer"}, AD_COMPUTER_CATEGORY},
      {{"top", "Group"}, AD_GROUP_CATEGORY},
      {{"top", "container"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    ADObject o("CN=x");
    for (const char* cls : c.classes) o[AD_OBJECT_CLASS].addVal(cls);
    EXPECT_EQ(c.category, ADObjectHelper::category(o)) << c.classes.size();
  }
  ADObject o("CN=x");
  o["cn"] = "x";
  o["mail"] = "x@example.test";
  o["uidNumber"] = 5;
  const char* names[] = {"CN", "uidnumber", nullptr};
  ADObject copy = ADObjectHelper::restrictedCopy(o, names);
  EXPECT_TRUE(copy.attributeExists("cn", true));
  EXPECT_TRUE(copy.attributeExists("uidNumber", true));
  EXPECT_TRUE(copy.attributeExists(AD_DN, true));
  EXPECT_FALSE(copy.attributeExists("mail", false));
  EXPECT_TRUE(o.attributeExists("mail", true));

  const ADObjectHelper* h = ADObjectHelper::GetObjectHelper();
  EXPECT_EQ(AD_USER_CATEGORY, h->getHelperCategory("(&(OBJECTCATEGORY=PERSON)(CN=A))"));
  EXPECT_EQ(AD_GROUP_CATEGORY, h->getHelperCategory("(OBJECTCATEGORY=GROUP)"));
  EXPECT_EQ("", h->getHelperCategory("(OBJECTCLASS=USER)"));
  EXPECT_FALSE(ADObjectHelper::getAllAttributes().empty());
}

TEST(ADObjectHelper, UnixViewAndDirectoryNames) {
  ADObject good("CN=alice");
  good[AD_OBJECT_CLASS].addVal("user");
  good[AD_USERNAME] = "alice";
  good[AD_UID_NUMBER] = "10001";
  ADObject view = ADObjectHelper::unixView(good);
  EXPECT_EQ(10001u, view.getUInt(TORVIC_UID, 0));
  EXPECT_EQ("alice", view.getString(TORVIC_UNIXNAME, ""));
  // A malformed number: the directory's object, no exception.
  ADObject bad("CN=ulmoabad");
  bad[AD_OBJECT_CLASS].addVal("user");
  bad[AD_USERNAME] = "ulmoabad";
  bad[AD_UID_NUMBER] = "-5";
  ADObject kept = ADObjectHelper::unixView(bad);
  EXPECT_FALSE(kept.attributeExists(TORVIC_UID, false));
  EXPECT_EQ("ulmoabad", kept.getString(AD_USERNAME, ""));

  EXPECT_EQ(AD_UID_NUMBER, ADObjectHelper::directoryName("TORVICUID"));
  EXPECT_EQ("mail", ADObjectHelper::directoryName("mail"));
  EXPECT_EQ(std::string("(&(") + AD_UID_NUMBER + "=1)(" + AD_USERNAME + "=a)(mail=x))",
            ADObjectHelper::directoryFilter(std::string("(&(") + TORVIC_UID + "=1)(" +
                                            TORVIC_USERNAME + "=a)(mail=x))"));
  const char* names[] = {TORVIC_UID, "mail", nullptr};
  std::vector<std::string> attrs = ADObjectHelper::directoryAttributes(names);
  EXPECT_EQ(AD_UID_NUMBER, attrs.at(0));
  EXPECT_EQ("mail", attrs.at(1));
  EXPECT_NE(attrs.end(), std::find(attrs.begin(), attrs.end(), AD_OBJECT_CLASS));
  EXPECT_TRUE(ADObjectHelper::directoryAttributes(nullptr).empty());
}

TEST(QhnCodes, MappedExceptionsAndTheirTexts) {
  const struct {
    TORVICException e;
    int qhn, system;
  } cases[] = {
      {BaseException(BE_NOT_FOUND, "Unable to find x", __FILE__, __LINE__, "BaseException"), 36,
       QHN_ERR_DIRECTORY},
      {BaseException(BE_ACCOUNT_DISABLED, "off", __FILE__, __LINE__, "BaseException"), 20,
       QHN_ERR_DIRECTORY},
      {BaseException(BE_UNKNOWN_ERROR, "?", __FILE__, __LINE__, "BaseException"), 1,
       QHN_ERR_DIRECTORY},
      {LDAPException(-9, "Invalid search handle", __FILE__, __LINE__, "LDAPException"), 22,
       QHN_ERR_DIRECTORY},
      {LDAPException(-1, "down", __FILE__, __LINE__, "LDAPException"), 10, QHN_ERR_DIRECTORY},
      {LDAPException(50, "rights", __FILE__, __LINE__, "LDAPException"), 1, QHN_ERR_DIRECTORY},
      {NotFoundException(0, "gone", __FILE__, __LINE__, "NotFoundException"), 36,
       QHN_ERR_DIRECTORY},
      {LogicException(-1, "session handle type error", __FILE__, __LINE__, "LogicException"), 22,
       QHN_ERR_DIRECTORY},
      {SMBException(5, "smb", __FILE__, __LINE__, "SMBException"), 1, QHN_ERR_NTSTATUS},
  };
  for (const auto& c : cases) {
    SysStatusMap s;
    s.mapException(c.e, "");
    EXPECT_EQ(c.qhn, s.getQhnCode()) << c.e.what();
    EXPECT_EQ(c.system, s.getErrSystem()) << c.e.what();
    EXPECT_EQ(c.e.rc(), s.getECode()) << c.e.what();
    EXPECT_EQ(c.e.what(), s.getWhat());
    EXPECT_NE(nullptr, qhn::CodeString(s.getQhnCode()));
  }
  EXPECT_EQ("Not Found", SysStatusMap::getECodeString(qhn::QHN_ERR_RETURN_CODE, 1008, false));
  EXPECT_EQ("1008: Not Found", SysStatusMap::getECodeString(qhn::QHN_ERR_RETURN_CODE, 1008, true));
  EXPECT_EQ("", SysStatusMap::getECodeString(qhn::QHN_ERR_RETURN_CODE, 99999, false));
  EXPECT_EQ("Object not found", SysStatusMap::getECodeString(QHN_ERR_NONE, 36, false));
  EXPECT_EQ("No such object", SysStatusMap::getECodeString(QHN_ERR_DIRECTORY, 32, false));
  EXPECT_EQ("", SysStatusMap::getECodeString(QHN_ERR_DIRECTORY, 12345, false));
  EXPECT_EQ("", SysStatusMap::getECodeString(99, 1, false));
}

}  // namespace
}  // namespace torvic
