#include "platform/mirx/ad_names.h"

#include <strings.h>

namespace torvic {
namespace AD {

namespace {

struct Alias {
  const char* used;
  const char* real;
};

const Alias ALIASES[] = {
    {"vAZAccountName", SAM_ACCOUNT_NAME},
    {"msSFU30UidNumber", UID_NUMBER},
    {"msSFU30GidNumber", GID_NUMBER},
    {"msSFU30Gecos", GECOS},
    {"msSFU30LoginShell", LOGIN_SHELL},
    {"msSFU30HomeDirectory", UNIX_HOME_DIRECTORY},
    {"ms-DS-Az-Admin-Manager", CLASS_AZ_ADMIN_MANAGER},
    {"ms-DS-Az-Application", CLASS_AZ_APPLICATION},
    {"ms-DS-Az-Application-Data", AZ_APPLICATION_DATA},
    {"ms-DS-Az-Operation", CLASS_AZ_OPERATION},
    {"ms-DS-Az-Role", CLASS_AZ_ROLE},
    {"ms-DS-Az-Scope", CLASS_AZ_SCOPE},
    {"ms-DS-Az-Scope-Name", AZ_SCOPE_NAME},
    {"ms-DS-Az-Task", CLASS_AZ_TASK},
    {"ms-DS-Members-For-Az-Role", MEMBERS_FOR_AZ_ROLE},
    {"ms-DS-Operations-For-Az-Task", OPERATIONS_FOR_AZ_TASK},
    {"ms-DS-Tasks-For-Az-Role", TASKS_FOR_AZ_ROLE},
};

}  // namespace

std::string RealName(const std::string& name) {
  for (const Alias& a : ALIASES)
    if (strcasecmp(a.used, name.c_str()) == 0) return a.real;
  return name;
}

}  // namespace AD
}  // namespace torvic
