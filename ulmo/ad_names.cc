#include "ulmo/ad_names.h"

#include <strings.h>

const char AD_DN[] = "distinguishedName";
const char AD_CN[] = "cn";
const char AD_DESCRIPTION[] = "description";
const char TORVIC_NONEXIST[] = "torvicNonExistent";
const char TORVIC_IS_FAKEOBJECT[] = "torvicFakeObject";
const char TORVIC_NSSENTRY_INVALID[] = "torvicNssEntryInvalid";
const char EMPTY_STRING[] = "";
const char TORVIC_FAILED_AUTH_COUNT[] = "torvicFailedAuthCount";
const char TORVIC_LOCKOUT_TIME[] = "torvicLockoutTime";
const char TORVIC_USER_SERVICE_TICKET[] = "torvicUserServiceTicket";
const char TORVIC_USER_SALT[] = "torvicUserSalt";
const char TORVIC_USER_SERVICE_TICKET_USN[] = "torvicUserServiceTicketUsn";

const char AD_USER_CATEGORY[] = "person";
const char AD_GROUP_CATEGORY[] = "group";
const char AD_COMPUTER_CATEGORY[] = "computer";
const char AD_LOCAL_USER_CATEGORY[] = "localUser";
const char AD_LOCAL_GROUP_CATEGORY[] = "localGroup";
const char AD_NETGROUP_CATEGORY[] = "nisNetgroup";
const char AD_PROTOCOL_CATEGORY[] = "ipProtocol";
const char AD_RPC_CATEGORY[] = "oncRpc";
const char AD_HOST_CATEGORY[] = "ipHost";
const char AD_ETHER_CATEGORY[] = "ieee802Device";
const char AD_NET_CATEGORY[] = "ipNetwork";
const char AD_ALIAS_CATEGORY[] = "nisMailAlias";
const char AD_SERVICE_CATEGORY[] = "ipService";
const char AD_AUUSER_CATEGORY[] = "auditUser";
const char AD_PROF_ATTR_CATEGORY[] = "profAttr";
const char AD_EXEC_ATTR_CATEGORY[] = "execAttr";
const char AD_BOOTPARAMS_CATEGORY[] = "bootableDevice";
const char AD_NETMASK_CATEGORY[] = "ipNetmask";
const char AD_PRINTER_CATEGORY[] = "printerService";
const char AD_PROJECT_CATEGORY[] = "project";
const char AD_AUTH_ATTR_CATEGORY[] = "authAttr";
const char AD_USER_ATTR_CATEGORY[] = "userAttr";
const char AD_AUTOMOUNT_CATEGORY[] = "automount";
const char AD_AUTO_MAP_CATEGORY[] = "automountMap";

const char AD_USERNAME[] = "sAMAccountName";
const char AD_USER_PRINCIPAL_NAME[] = "userPrincipalName";
const char AD_OBJECT_GUID[] = "objectGUID";
const char AD_OBJECT_SID[] = "objectSid";
const char AD_OBJECT_CLASS[] = "objectClass";
const char AD_USN_CHANGED[] = "uSNChanged";
const char AD_MEMBER[] = "member";
const char AD_MEMBER_OF[] = "memberOf";
const char AD_UID_NUMBER[] = "uidNumber";
const char AD_GID_NUMBER[] = "gidNumber";
const char AD_LOGIN_SHELL[] = "loginShell";
const char AD_UNIX_HOME_DIRECTORY[] = "unixHomeDirectory";
const char AD_GECOS[] = "gecos";
const char AD_DNS_HOST_NAME[] = "dNSHostName";
const char AD_ALL_OBJECTS[] = "(objectClass=*)";
const char AD_DN_ONLY[] = "1.1";
const char AD_ROOT_NAMING_CTX[] = "rootDomainNamingContext";
const char AD_DEFAULT_NAMING_CTX[] = "defaultNamingContext";

const char TORVIC_USERNAME[] = "torvicUserName";
const char TORVIC_UNIXNAME[] = "torvicUnixName";
const char TORVIC_UID[] = "torvicUid";
const char TORVIC_GID[] = "torvicGid";
const char TORVIC_SHELL[] = "torvicShell";
const char TORVIC_HOMEDIR[] = "torvicHomeDir";
const char TORVIC_GECOS[] = "torvicGecos";
const char TORVIC_GROUPNAME[] = "torvicGroupName";
const char TORVIC_ZONE_SFU[] = "torvicZoneNisDomain";
const char TORVIC_UFSIZE_HARD[] = "torvicUFsizeHard";
const char TORVIC_UCORE_HARD[] = "torvicUCoreHard";
const char TORVIC_UCPU_HARD[] = "torvicUCpuHard";
const char TORVIC_UDATA_HARD[] = "torvicUDataHard";
const char TORVIC_URSS_HARD[] = "torvicURssHard";
const char TORVIC_USTACK_HARD[] = "torvicUStackHard";
const char TORVIC_UNOFILES_HARD[] = "torvicUNofilesHard";
const char TORVIC_ULIMIT[] = "torvicULimit";
const char TORVIC_UTHREADS[] = "torvicUThreads";
const char TORVIC_UNPROC[] = "torvicUNproc";
const char TORVIC_UTHREADS_HARD[] = "torvicUThreadsHard";
const char TORVIC_UNPROC_HARD[] = "torvicUNprocHard";
const char TORVIC_CAPABILITIES[] = "torvicCapabilities";
const char TORVIC_ROLES[] = "torvicRoles";
const char TORVIC_GROUP_MEMBERS[] = "torvicGroupMembers";
const char TORVIC_UNIX_GIDS[] = "torvicUnixGids";
const char TORVIC_UNIX_GROUPS[] = "torvicUnixGroups";
const char TORVIC_GROUPS[] = "torvicGroups";
const char TORVIC_MEMBERSHIP_ACQUIRED[] = "torvicMembershipAcquired";
const char TORVIC_PAC_GROUPS_UNTIL[] = "torvicPacGroupsUntil";
const char TORVIC_UNIX_MEMBERSHIP_ACQUIRED[] = "torvicUnixMembershipAcquired";
const char TORVIC_GROUP_MEMBERS_DN[] = "torvicGroupMembersDn";
const char TORVIC_SUB_GROUPS[] = "torvicSubGroups";
const char TORVIC_GROUP_MEMBERS_OVRD[] = "torvicGroupMembersOvrd";
const char TORVIC_GROUP_MEMBERS_BKUP[] = "torvicGroupMembersBkup";
const char TORVIC_EXPANDED_AD_MEMBERS[] = "torvicExpandedAdMembers";
const char AD_GROUP_MEMBERS[] = "member";
const char TORVIC_DOMAIN_NAME[] = "torvicDomainName";
const char TORVIC_GC_LIST[] = "torvicGcList";
const char AD_ALT_UPN[] = "uPNSuffixes";
const char TORVIC_DNS_NAME[] = "torvicDnsName";
const char TORVIC_FOREST_NAME[] = "torvicForestName";
const char TORVIC_DC_LIST[] = "torvicDcList";
const char AD_NETBIOS_NAME[] = "nETBIOSName";
const char AD_FLAT_NAME[] = "flatName";
const char AD_TRUST_DIRECTION[] = "trustDirection";
const char AD_TRUST_ATTRIBUTES[] = "trustAttributes";
const char AD_TRUST_TYPE[] = "trustType";
const char TORVIC_DC_GOOD[] = "torvicDcGood";
const char TORVIC_DC_LAST_SNIFF[] = "torvicDcLastSniff";
const char TORVIC_DC_FLAGS[] = "torvicDcFlags";
const char TORVIC_DC_NBDOMAIN_NAME[] = "torvicDcNbDomainName";
const char TORVIC_DC_SITE[] = "torvicDcSite";
const char TORVIC_DC_CLOSEST_SITE[] = "torvicDcClosestSite";
const char TORVIC_DC_VERSION[] = "torvicDcVersion";

int GOFAST1 = 0;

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
