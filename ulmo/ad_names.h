// Directory attribute and object-category names of the directory-client
// programs, in one table. Attributes that mark cache entries (negative,
// synthesised, barred from the name service) are local to this system and
// never sent to the directory.
#ifndef OSTREL_ULMO_AD_NAMES_H
#define OSTREL_ULMO_AD_NAMES_H

extern const char AD_DN[];                    // "distinguishedName"
extern const char AD_CN[];                    // "cn"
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
extern const char TORVIC_GROUP_MEMBERS[];     // member account names
extern const char TORVIC_UNIX_GIDS[];         // gids of the user's groups
extern const char TORVIC_UNIX_GROUPS[];       // names of the user's groups

// Non-zero: the typed string and integer getters of torvic::ADObject look an
// attribute up directly instead of asking whether it exists first.
extern int GOFAST1;

#endif
