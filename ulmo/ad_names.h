// Directory attribute and object-category names of the directory-client
// programs, in one table. Attributes that mark cache entries (negative,
// synthesised, barred from the name service) are local to this system and
// never sent to the directory.
#ifndef OSTREL_ULMO_AD_NAMES_H
#define OSTREL_ULMO_AD_NAMES_H

extern const char AD_DN[];                    // "distinguishedName"
extern const char AD_CN[];                    // "cn"
extern const char AD_DESCRIPTION[];           // "description"
extern const char TORVIC_NONEXIST[];          // negative cache entry
extern const char TORVIC_IS_FAKEOBJECT[];     // synthesised object
extern const char TORVIC_NSSENTRY_INVALID[];  // bool: not for the name service
extern const char EMPTY_STRING[];             // ""

// Object categories, one per directory object type.
extern const char AD_USER_CATEGORY[];
extern const char AD_GROUP_CATEGORY[];
extern const char AD_COMPUTER_CATEGORY[];
extern const char AD_LOCAL_USER_CATEGORY[];
extern const char AD_LOCAL_GROUP_CATEGORY[];
extern const char AD_NETGROUP_CATEGORY[];
extern const char AD_PROTOCOL_CATEGORY[];
extern const char AD_RPC_CATEGORY[];
extern const char AD_HOST_CATEGORY[];
extern const char AD_ETHER_CATEGORY[];
extern const char AD_NET_CATEGORY[];
extern const char AD_ALIAS_CATEGORY[];
extern const char AD_SERVICE_CATEGORY[];
extern const char AD_AUUSER_CATEGORY[];
extern const char AD_PROF_ATTR_CATEGORY[];
extern const char AD_EXEC_ATTR_CATEGORY[];
extern const char AD_BOOTPARAMS_CATEGORY[];
extern const char AD_NETMASK_CATEGORY[];
extern const char AD_PRINTER_CATEGORY[];
extern const char AD_PROJECT_CATEGORY[];
extern const char AD_AUTH_ATTR_CATEGORY[];
extern const char AD_USER_ATTR_CATEGORY[];
extern const char AD_AUTOMOUNT_CATEGORY[];
extern const char AD_AUTO_MAP_CATEGORY[];

// Offline-login state kept in cached user objects (local to this system).
extern const char TORVIC_FAILED_AUTH_COUNT[];  // int: wrong offline passwords so far
extern const char TORVIC_LOCKOUT_TIME[];       // Unix time of an offline lockout
// A saved service ticket of the user (ADAgent::getUserServiceTicket), the
// salt of the user's keys and the user's uSNChanged when it was taken.
extern const char TORVIC_USER_SERVICE_TICKET[];
extern const char TORVIC_USER_SALT[];
extern const char TORVIC_USER_SERVICE_TICKET_USN[];
// The offline password hash, its salt and when it was saved; the mark that
// the user's next login goes to the directory first.
inline constexpr char TORVIC_PASSWD_HASH[] = "torvicPasswdHash";
inline constexpr char TORVIC_PASSWD_SALT[] = "torvicPasswdSalt";
inline constexpr char TORVIC_HASH_TIME[] = "torvicHashTime";
inline constexpr char TORVIC_PREFER_AD_LOGIN[] = "torvicPreferAdLogin";
// The domain's lockoutThreshold and lockoutDuration (seconds; 0 until
// reconnection), copied at each online login.
inline constexpr char TORVIC_LOCKOUT_BAD_COUNT[] = "torvicLockoutBadCount";
inline constexpr char TORVIC_LOCKOUT_DURATION[] = "torvicLockoutDuration";
// GUIDs of an object's extension objects, flushed with it.
inline constexpr char TORVIC_OBJ_EXTENDED[] = "torvicObjExtended";
// The shadow view of a user (UserObjectHelper::updateShadowData): the
// password field and the aging fields, in days since 1970 or days.
inline constexpr char TORVIC_USERPASSWORD[] = "torvicUserPassword";
inline constexpr char TORVIC_SHADOW_LASTCHANGE[] = "torvicShadowLastChange";
inline constexpr char TORVIC_SHADOW_MIN[] = "torvicShadowMin";
inline constexpr char TORVIC_SHADOW_MAX[] = "torvicShadowMax";
inline constexpr char TORVIC_SHADOW_WARNING[] = "torvicShadowWarning";
inline constexpr char TORVIC_SHADOW_INACTIVE[] = "torvicShadowInactive";
inline constexpr char TORVIC_SHADOW_EXPIRE[] = "torvicShadowExpire";
// GIDs, as decimal texts, of the groups a user always gets.
inline constexpr char TORVIC_REQUIRED_GIDS[] = "torvicRequiredGids";
// Names of the groups a user always gets, and of the user's primary group,
// where a lookup records them beside TORVIC_UNIX_GROUPS.
inline constexpr char TORVIC_REQUIRED_GROUPS[] = "torvicRequiredGroups";
inline constexpr char TORVIC_PRIMARY_GROUP[] = "torvicPrimaryGroup";
// A netgroup of the zone's NIS map "netgroup" (NetgroupObjectHelper): its
// name, its member record and, once expanded, every triple of it and of the
// netgroups it includes, "(host,user,domain)" each.
inline constexpr char TORVIC_NETGROUP_NAME[] = "torvicNetgroupName";
inline constexpr char TORVIC_NETGROUP_RECORD[] = "torvicNetgroupRecord";
inline constexpr char TORVIC_NETGROUP_ALL_TRIPLES[] = "torvicNetgroupAllTriples";
// Entries of the zone's protocols, rpc, networks and services maps
// (map_object_helpers.h): name, number (port and protocol for services;
// the network number as text) and aliases.
inline constexpr char TORVIC_PROTOCOL_NAME[] = "torvicProtocolName";
inline constexpr char TORVIC_PROTOCOL_NUMBER[] = "torvicProtocolNumber";
inline constexpr char TORVIC_PROTOCOL_ALIASES[] = "torvicProtocolAliases";
inline constexpr char TORVIC_RPC_NAME[] = "torvicRpcName";
inline constexpr char TORVIC_RPC_NUMBER[] = "torvicRpcNumber";
inline constexpr char TORVIC_RPC_ALIASES[] = "torvicRpcAliases";
inline constexpr char TORVIC_NET_NAME[] = "torvicNetName";
inline constexpr char TORVIC_NET_NET[] = "torvicNetNet";
inline constexpr char TORVIC_NET_ALIASES[] = "torvicNetAliases";
inline constexpr char TORVIC_SERVICE_NAME[] = "torvicServiceName";
inline constexpr char TORVIC_SERVICE_PORT[] = "torvicServicePort";
inline constexpr char TORVIC_SERVICE_PROTO[] = "torvicServiceProto";
inline constexpr char TORVIC_SERVICE_ALIASES[] = "torvicServiceAliases";
// Entries of the zone's hosts, ethers and netmasks maps: a host's name,
// address and aliases; an Ethernet address and its host; a network number
// and its mask.
inline constexpr char TORVIC_HOST_NAME[] = "torvicHostName";
inline constexpr char TORVIC_HOST_IPADDR[] = "torvicHostIpAddr";
inline constexpr char TORVIC_HOST_ALIASES[] = "torvicHostAliases";
inline constexpr char TORVIC_ETHER_ADDR[] = "torvicEtherAddr";
inline constexpr char TORVIC_ETHER_NAME[] = "torvicEtherName";
inline constexpr char TORVIC_NETMASK_NAME[] = "torvicNetmaskName";
inline constexpr char TORVIC_NETMASK_MASK[] = "torvicNetmaskMask";
// Entries of the zone's bootparams and printers maps: the key (client or
// printer name) and the rest of the line.
inline constexpr char TORVIC_BOOTPARAMS_NAME[] = "torvicBootparamsName";
inline constexpr char TORVIC_BOOTPARAMS_DESC[] = "torvicBootparamsDesc";
inline constexpr char TORVIC_PRINTER_NAME[] = "torvicPrinterName";
inline constexpr char TORVIC_PRINTER_DESC[] = "torvicPrinterDesc";
// Entries of the zone's project map.
inline constexpr char TORVIC_PROJECT_NAME[] = "torvicProjectName";
inline constexpr char TORVIC_PROJECT_PROJID[] = "torvicProjectProjId";
inline constexpr char TORVIC_PROJECT_COMMENT[] = "torvicProjectComment";
inline constexpr char TORVIC_PROJECT_USERS[] = "torvicProjectUsers";
inline constexpr char TORVIC_PROJECT_GROUPS[] = "torvicProjectGroups";
inline constexpr char TORVIC_PROJECT_ATTR[] = "torvicProjectAttr";
// Entries of the zone's exec_attr, prof_attr, auth_attr, user_attr and
// audit_user maps: one attribute per field of the map's line.
inline constexpr char TORVIC_EXEC_ATTR_NAME[] = "torvicExecAttrName";
inline constexpr char TORVIC_EXEC_ATTR_POLICY[] = "torvicExecAttrPolicy";
inline constexpr char TORVIC_EXEC_ATTR_TYPE[] = "torvicExecAttrType";
inline constexpr char TORVIC_EXEC_ATTR_RES1[] = "torvicExecAttrRes1";
inline constexpr char TORVIC_EXEC_ATTR_RES2[] = "torvicExecAttrRes2";
inline constexpr char TORVIC_EXEC_ATTR_ID[] = "torvicExecAttrId";
inline constexpr char TORVIC_EXEC_ATTR_ATTR[] = "torvicExecAttrAttr";
inline constexpr char TORVIC_PROF_ATTR_NAME[] = "torvicProfAttrName";
inline constexpr char TORVIC_PROF_ATTR_RES1[] = "torvicProfAttrRes1";
inline constexpr char TORVIC_PROF_ATTR_RES2[] = "torvicProfAttrRes2";
inline constexpr char TORVIC_PROF_ATTR_DESC[] = "torvicProfAttrDesc";
inline constexpr char TORVIC_PROF_ATTR_ATTR[] = "torvicProfAttrAttr";
inline constexpr char TORVIC_AUTH_ATTR_NAME[] = "torvicAuthAttrName";
inline constexpr char TORVIC_AUTH_ATTR_RES1[] = "torvicAuthAttrRes1";
inline constexpr char TORVIC_AUTH_ATTR_RES2[] = "torvicAuthAttrRes2";
inline constexpr char TORVIC_AUTH_ATTR_SHORT_DESC[] = "torvicAuthAttrShortDesc";
inline constexpr char TORVIC_AUTH_ATTR_LONG_DESC[] = "torvicAuthAttrLongDesc";
inline constexpr char TORVIC_AUTH_ATTR_ATTR[] = "torvicAuthAttrAttr";
inline constexpr char TORVIC_USER_ATTR_NAME[] = "torvicUserAttrName";
inline constexpr char TORVIC_USER_ATTR_QUALIFIER[] = "torvicUserAttrQualifier";
inline constexpr char TORVIC_USER_ATTR_RES1[] = "torvicUserAttrRes1";
inline constexpr char TORVIC_USER_ATTR_RES2[] = "torvicUserAttrRes2";
inline constexpr char TORVIC_USER_ATTR_ATTR[] = "torvicUserAttrAttr";
inline constexpr char TORVIC_AUUSER_NAME[] = "torvicAuUserName";
inline constexpr char TORVIC_AUUSER_ALWAYS[] = "torvicAuUserAlways";
inline constexpr char TORVIC_AUUSER_NEVER[] = "torvicAuUserNever";

// Account state of users (the directory's names; the two "Computed" ones
// are constructed by the directory and read only when asked for by name).
inline constexpr char AD_USER_ACCNT_CONTROL[] = "userAccountControl";
inline constexpr char AD_USER_ACCNT_CONTROL_COMPUTED[] = "msDS-User-Account-Control-Computed";
inline constexpr char AD_ACCOUNT_EXPIRES[] = "accountExpires";
inline constexpr char AD_USER_WORKSTATIONS[] = "userWorkstations";
inline constexpr char AD_LOGON_HOURS[] = "logonHours";
inline constexpr char AD_PWD_LAST_SET[] = "pwdLastSet";
inline constexpr char AD_PWD_EXPIRY_COMPUTED[] = "msDS-UserPasswordExpiryTimeComputed";
// Password expiry derived from AD_PWD_EXPIRY_COMPUTED when the user is read
// (local to this system): AD_PWCHG_MAX is the directory time by which the
// password must be changed, -1 when it never expires, 0 when it must be
// changed now; AD_PWCHG_MAX_DISPLAY the same with -2 for never.
inline constexpr char AD_PWCHG_MAX[] = "torvicPwChgMax";
inline constexpr char AD_PWCHG_MAX_DISPLAY[] = "torvicPwChgMaxDisplay";
// The user's system rights in the joined zone (unsigned bit set, local to
// this system).
inline constexpr char TORVIC_SYSRIGHTS[] = "torvicSysRights";
inline constexpr char TORVIC_USER_PRINCIPAL_NAME[] = "userPrincipalName";

// Directory attributes read by the object helpers (the directory's own
// names; RFC 2307 attributes on plain user and group objects).
extern const char AD_USERNAME[];              // "sAMAccountName"
extern const char AD_USER_PRINCIPAL_NAME[];   // "userPrincipalName"
extern const char AD_OBJECT_GUID[];           // "objectGUID"
extern const char AD_OBJECT_SID[];            // "objectSid"
extern const char AD_OBJECT_CLASS[];          // "objectClass"
extern const char AD_USN_CHANGED[];           // "uSNChanged"
extern const char AD_MEMBER[];                // "member"
extern const char AD_MEMBER_OF[];             // "memberOf"
extern const char AD_UID_NUMBER[];            // "uidNumber"
extern const char AD_GID_NUMBER[];            // "gidNumber"
extern const char AD_LOGIN_SHELL[];           // "loginShell"
extern const char AD_UNIX_HOME_DIRECTORY[];   // "unixHomeDirectory"
extern const char AD_GECOS[];                 // "gecos"
extern const char AD_DNS_HOST_NAME[];         // "dNSHostName"
extern const char AD_ALL_OBJECTS[];           // "(objectClass=*)"
extern const char AD_DN_ONLY[];               // "1.1": no attributes, the DN alone
extern const char AD_ROOT_NAMING_CTX[];       // "rootDomainNamingContext" (root entry)
extern const char AD_DEFAULT_NAMING_CTX[];    // "defaultNamingContext" (root entry)

// Unix view of an object that the helpers add beside the directory's
// attributes (local to this system, never sent to the directory).
extern const char TORVIC_USERNAME[];          // account name
extern const char TORVIC_UNIXNAME[];          // Unix login or group name
extern const char TORVIC_UID[];
extern const char TORVIC_GID[];
extern const char TORVIC_SHELL[];
extern const char TORVIC_HOMEDIR[];
extern const char TORVIC_GECOS[];
extern const char TORVIC_GROUPNAME[];
// A zone's NIS domain (its property "nisdomain").
extern const char TORVIC_ZONE_SFU[];
// A user's resource limits, capabilities and roles (stored text, read as is).
extern const char TORVIC_UFSIZE_HARD[];
extern const char TORVIC_UCORE_HARD[];
extern const char TORVIC_UCPU_HARD[];
extern const char TORVIC_UDATA_HARD[];
extern const char TORVIC_URSS_HARD[];
extern const char TORVIC_USTACK_HARD[];
extern const char TORVIC_UNOFILES_HARD[];
extern const char TORVIC_ULIMIT[];
extern const char TORVIC_UTHREADS[];
extern const char TORVIC_UNPROC[];
extern const char TORVIC_UTHREADS_HARD[];
extern const char TORVIC_UNPROC_HARD[];
extern const char TORVIC_CAPABILITIES[];
extern const char TORVIC_ROLES[];
extern const char TORVIC_GROUP_MEMBERS[];     // member account names
extern const char TORVIC_UNIX_GIDS[];         // gids of the user's groups
extern const char TORVIC_UNIX_GROUPS[];       // names of the user's groups
// Group relations kept with cached objects (local to this system).
extern const char TORVIC_GROUPS[];                    // DNs of the user's directory groups
extern const char TORVIC_MEMBERSHIP_ACQUIRED[];       // Unix time TORVIC_GROUPS was read
extern const char TORVIC_PAC_GROUPS_UNTIL[];          // end of the ticket whose PAC gave them
extern const char TORVIC_UNIX_MEMBERSHIP_ACQUIRED[];  // Unix time the Unix view was built
extern const char TORVIC_GROUP_MEMBERS_DN[];          // member DNs of a group
extern const char TORVIC_SUB_GROUPS[];                // groups that are members of a group
extern const char TORVIC_GROUP_MEMBERS_OVRD[];        // members set by an override
extern const char TORVIC_GROUP_MEMBERS_BKUP[];        // members before an override
extern const char TORVIC_EXPANDED_AD_MEMBERS[];       // nested members, expanded
extern const char AD_GROUP_MEMBERS[];                 // "member"
// Forest descriptions of the daemon's domain information.
extern const char TORVIC_DOMAIN_NAME[];       // the forest's domains
extern const char TORVIC_GC_LIST[];           // its global catalogs' host names
extern const char AD_ALT_UPN[];               // "uPNSuffixes"
// Domain and domain-controller descriptions of the daemon's domain
// information (the directory's names where the directory has the value).
extern const char TORVIC_DNS_NAME[];          // the domain's DNS name, lower case
extern const char TORVIC_FOREST_NAME[];       // its forest
extern const char TORVIC_DC_LIST[];           // its controllers' host names
extern const char AD_NETBIOS_NAME[];          // "nETBIOSName"
extern const char AD_FLAT_NAME[];             // "flatName"
extern const char AD_TRUST_DIRECTION[];       // "trustDirection"
extern const char AD_TRUST_ATTRIBUTES[];      // "trustAttributes"
extern const char AD_TRUST_TYPE[];            // "trustType"
extern const char TORVIC_DC_GOOD[];           // bool: the controller answered
extern const char TORVIC_DC_LAST_SNIFF[];     // int: when it was last pinged
extern const char TORVIC_DC_FLAGS[];          // unsigned: its DS_*_FLAG bits
extern const char TORVIC_DC_NBDOMAIN_NAME[];  // NetBIOS name of its domain
extern const char TORVIC_DC_SITE[];           // its site
extern const char TORVIC_DC_CLOSEST_SITE[];   // this host's site as it sees it
extern const char TORVIC_DC_VERSION[];        // unsigned: version bits of its answer

// Non-zero: the typed string and integer getters of torvic::ADObject look an
// attribute up directly instead of asking whether it exists first.
extern int GOFAST1;


// Directory attribute and class names used by the directory-client programs,
// one table for all of them.
//
// Every name here is the lDAPDisplayName of the directory's own schema. Some
// callers use the names by which the product's documents and older code know
// them; RealName() maps those to the schema's name:
//   "vAZAccountName", "vazAccountName"   sAMAccountName (pre-Windows 2000 logon name)
//   "msSFU30UidNumber" and its siblings  the RFC 2307 attributes (uidNumber, gidNumber,
//                                        gecos, loginShell, unixHomeDirectory); the
//                                        Services-for-Unix 3.0 names are not in the schema
//   "ms-DS-Az-Role" and the other common-name forms of the authorization classes and
//                                        attributes: their msDS-Az* display names
// Names compare without regard to case, as the directory compares them.
#include <string>

namespace torvic {
namespace AD {

// Attributes.
inline constexpr const char* ACCOUNT_EXPIRES = "accountExpires";
inline constexpr const char* ADMIN_DESCRIPTION = "adminDescription";
inline constexpr const char* CANONICAL_NAME = "canonicalName";
inline constexpr const char* CN = "cn";
inline constexpr const char* DESCRIPTION = "description";
inline constexpr const char* DISPLAY_NAME = "displayName";
inline constexpr const char* DISTINGUISHED_NAME = "distinguishedName";
inline constexpr const char* DNS_HOST_NAME = "dNSHostName";
inline constexpr const char* FLAGS = "flags";
inline constexpr const char* GECOS = "gecos";
inline constexpr const char* GID_NUMBER = "gidNumber";
inline constexpr const char* GP_LINK = "gPLink";
inline constexpr const char* GP_OPTIONS = "gPOptions";
inline constexpr const char* GPC_FILE_SYS_PATH = "gPCFileSysPath";
inline constexpr const char* GROUP_TYPE = "groupType";
inline constexpr const char* KEYWORDS = "keywords";
inline constexpr const char* LOGIN_SHELL = "loginShell";
inline constexpr const char* MAIL = "mail";
inline constexpr const char* MANAGED_BY = "managedBy";
inline constexpr const char* MEMBER = "member";
inline constexpr const char* MEMBER_OF = "memberOf";
inline constexpr const char* MEMBER_UID = "memberUid";
inline constexpr const char* MS_DS_KEY_VERSION_NUMBER = "msDS-KeyVersionNumber";
inline constexpr const char* MS_DS_SUPPORTED_ENCRYPTION_TYPES = "msDS-SupportedEncryptionTypes";
inline constexpr const char* MS_SFU30_NAME = "msSFU30Name";
inline constexpr const char* MS_SFU30_NIS_DOMAIN = "msSFU30NisDomain";
inline constexpr const char* NAME = "name";
inline constexpr const char* NT_SECURITY_DESCRIPTOR = "nTSecurityDescriptor";
inline constexpr const char* OBJECT_CATEGORY = "objectCategory";
inline constexpr const char* OBJECT_CLASS = "objectClass";
inline constexpr const char* OBJECT_GUID = "objectGUID";
inline constexpr const char* OBJECT_SID = "objectSid";
inline constexpr const char* OPERATING_SYSTEM = "operatingSystem";
inline constexpr const char* OPERATING_SYSTEM_SERVICE_PACK = "operatingSystemServicePack";
inline constexpr const char* OPERATING_SYSTEM_VERSION = "operatingSystemVersion";
inline constexpr const char* PRIMARY_GROUP_ID = "primaryGroupID";
inline constexpr const char* PWD_LAST_SET = "pwdLastSet";
inline constexpr const char* SAM_ACCOUNT_NAME = "sAMAccountName";
inline constexpr const char* SERVICE_BINDING_INFORMATION = "serviceBindingInformation";
inline constexpr const char* SERVICE_PRINCIPAL_NAME = "servicePrincipalName";
inline constexpr const char* SID_HISTORY = "sidHistory";
inline constexpr const char* TOKEN_GROUPS = "tokenGroups";
inline constexpr const char* UID = "uid";
inline constexpr const char* UID_NUMBER = "uidNumber";
inline constexpr const char* UNIX_HOME_DIRECTORY = "unixHomeDirectory";
inline constexpr const char* USER_ACCOUNT_CONTROL = "userAccountControl";
inline constexpr const char* USER_PRINCIPAL_NAME = "userPrincipalName";
inline constexpr const char* USER_WORKSTATIONS = "userWorkstations";
inline constexpr const char* WBEM_PATH = "wbemPath";
inline constexpr const char* WHEN_CHANGED = "whenChanged";
inline constexpr const char* WHEN_CREATED = "whenCreated";
inline constexpr const char* AZ_APPLICATION_DATA = "msDS-AzApplicationData";
inline constexpr const char* AZ_APPLICATION_NAME = "msDS-AzApplicationName";
inline constexpr const char* AZ_APPLICATION_VERSION = "msDS-AzApplicationVersion";
inline constexpr const char* AZ_OPERATION_ID = "msDS-AzOperationID";
inline constexpr const char* AZ_SCOPE_NAME = "msDS-AzScopeName";
inline constexpr const char* AZ_TASK_IS_ROLE_DEFINITION = "msDS-AzTaskIsRoleDefinition";
inline constexpr const char* MEMBERS_FOR_AZ_ROLE = "msDS-MembersForAzRole";
inline constexpr const char* OPERATIONS_FOR_AZ_TASK = "msDS-OperationsForAzTask";
inline constexpr const char* TASKS_FOR_AZ_ROLE = "msDS-TasksForAzRole";
inline constexpr const char* TASKS_FOR_AZ_TASK = "msDS-TasksForAzTask";

// Classes.
inline constexpr const char* CLASS_COMPUTER = "computer";
inline constexpr const char* CLASS_CONTAINER = "container";
inline constexpr const char* CLASS_GROUP = "group";
inline constexpr const char* CLASS_NIS_MAP = "nisMap";
inline constexpr const char* CLASS_ORGANIZATIONAL_UNIT = "organizationalUnit";
inline constexpr const char* CLASS_PERSON = "person";
inline constexpr const char* CLASS_POSIX_ACCOUNT = "posixAccount";
inline constexpr const char* CLASS_POSIX_GROUP = "posixGroup";
inline constexpr const char* CLASS_SERVICE_CONNECTION_POINT = "serviceConnectionPoint";
inline constexpr const char* CLASS_TOP = "top";
inline constexpr const char* CLASS_USER = "user";
inline constexpr const char* CLASS_AZ_ADMIN_MANAGER = "msDS-AzAdminManager";
inline constexpr const char* CLASS_AZ_APPLICATION = "msDS-AzApplication";
inline constexpr const char* CLASS_AZ_OPERATION = "msDS-AzOperation";
inline constexpr const char* CLASS_AZ_ROLE = "msDS-AzRole";
inline constexpr const char* CLASS_AZ_SCOPE = "msDS-AzScope";
inline constexpr const char* CLASS_AZ_TASK = "msDS-AzTask";

// The schema's name for `name`: the mapped name for the names listed at the
// top of this file, else `name` itself.
std::string RealName(const std::string& name);

}  // namespace AD
}  // namespace torvic

#endif
