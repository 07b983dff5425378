// The directory name table: altered names map to the schema's own, and every
// name in the table is one the test domain controller's schema knows.
#include "ulmo/ad_names.h"

#include <strings.h>

#include <fstream>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace {

TEST(ADNames, AlteredNamesMapToTheSchemaName) {
  struct Case { const char* used; const char* real; } cases[] = {
      {"vAZAccountName", "sAMAccountName"}, {"vazaccountname", "sAMAccountName"},
      {"msSFU30UidNumber", "uidNumber"}, {"msSFU30HomeDirectory", "unixHomeDirectory"},
      {"ms-DS-Az-Role", "msDS-AzRole"}, {"ms-DS-Tasks-For-Az-Role", "msDS-TasksForAzRole"},
      {"userAccountControl", "userAccountControl"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.real, torvic::AD::RealName(c.used)) << c.used;
}

// Samba's schema files, where Samba is installed.
TEST(ADNames, TableNamesAreInTheSambaSchema) {
  const char* dir = "/usr/share/samba/setup/ad-schema/";
  std::set<std::string> names;
  for (const char* f : {"AD_DS_Attributes__Windows_Server_2016.ldf",
                        "AD_DS_Classes__Windows_Server_2016.ldf", "MS-AD_Schema_2K8_Attributes.txt",
                        "MS-AD_Schema_2K8_Classes.txt"}) {
    std::ifstream in(std::string(dir) + f);
    for (std::string l; std::getline(in, l);) {
      if (strncasecmp(l.c_str(), "lDAPDisplayName: ", 17) != 0) continue;
      std::string n = l.substr(17);
      while (!n.empty() && (n.back() == '\r' || n.back() == ' ')) n.pop_back();
      for (auto& ch : n) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      names.insert(n);
    }
  }
  if (names.empty()) GTEST_SKIP() << "no Samba schema files";
  using namespace torvic::AD;
  for (const char* n : {SAM_ACCOUNT_NAME, OBJECT_GUID, OBJECT_SID, USER_ACCOUNT_CONTROL, UID_NUMBER,
                        GID_NUMBER, GECOS, LOGIN_SHELL, UNIX_HOME_DIRECTORY, KEYWORDS, GP_LINK,
                        MEMBER_UID, CLASS_NIS_MAP, CLASS_POSIX_ACCOUNT, CLASS_SERVICE_CONNECTION_POINT,
                        CLASS_AZ_ROLE, CLASS_AZ_TASK, CLASS_AZ_SCOPE, TASKS_FOR_AZ_ROLE,
                        MS_DS_KEY_VERSION_NUMBER, SERVICE_PRINCIPAL_NAME, USER_PRINCIPAL_NAME}) {
    std::string lc(n);
    for (auto& ch : lc) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(names.count(lc)) << n;
  }
  for (const char* altered : {"vAZAccountName", "msSFU30UidNumber"}) {
    std::string lc(altered);
    for (auto& ch : lc) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(names.count(lc)) << altered;
  }
}

}  // namespace
