// The stored form of zone data that the editor writes and the directory
// client and the query tools read: the displayName markers of zones and
// profiles, the containers below a zone, the keys of the crammed "keywords"
// and "description" dictionaries, and the values of the "schema" property.
// Attribute names are those of ulmo/ad_names.h; the NIS map layout is in
// zone_nis_map.h.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_STORE_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_STORE_H

namespace torvic {
namespace zonestore {

// ---- displayName markers ----
// A zone object: the marker followed by its zone version in decimal.
inline constexpr const char* ZONE_VERSION_MARKER = "$TorvicZoneVersion";
// A computer-specific zone's object (zone version 8, no digit stored).
inline constexpr const char* COMPUTER_ZONE_MARKER = "$TorvicComputerZoneVersion1";
// Profiles: the marker followed by the profile version of the zone.
inline constexpr const char* USER_VERSION_MARKER = "$TorvicUserVersion";
inline constexpr const char* PENDING_USER_VERSION_MARKER = "$TorvicPendingUserVersion";
inline constexpr const char* GROUP_VERSION_MARKER = "$TorvicGroupVersion";
inline constexpr const char* PENDING_GROUP_VERSION_MARKER = "$TorvicPendingGroupVersion";
inline constexpr const char* COMPUTER_VERSION_MARKER = "$TorvicComputerVersion";
// Local profiles, whole values: dynamic zones write 1, RFC 2307 zones 2;
// readers search on LOCAL_USER_MARKER_PREFIX / LOCAL_GROUP_MARKER_PREFIX.
inline constexpr const char* LOCAL_USER_MARKER_PREFIX = "$TorvicLocalUserVersion";
inline constexpr const char* LOCAL_USER_MARKER_DYNAMIC = "$TorvicLocalUserVersion1";
inline constexpr const char* LOCAL_USER_MARKER_RFC = "$TorvicLocalUserVersion2";
inline constexpr const char* LOCAL_GROUP_MARKER_PREFIX = "$TorvicLocalGroupVersion";
inline constexpr const char* LOCAL_GROUP_MARKER_DYNAMIC = "$TorvicLocalGroupVersion1";
inline constexpr const char* LOCAL_GROUP_MARKER_RFC = "$TorvicLocalGroupVersion2";

// ---- containers below a zone object (their "cn") ----
inline constexpr const char* USERS_CONTAINER = "Users";
inline constexpr const char* LOCAL_USERS_CONTAINER = "LocalUsers";
inline constexpr const char* GROUPS_CONTAINER = "Groups";
inline constexpr const char* LOCAL_GROUPS_CONTAINER = "LocalGroups";
inline constexpr const char* COMPUTERS_CONTAINER = "Computers";

// The object class of every profile.
inline constexpr const char* PROFILE_CLASS = "serviceConnectionPoint";

// ---- keys of a profile's "keywords" dictionary ----
inline constexpr const char* KEY_PARENT_LINK = "parentLink";  // SID text of the account
inline constexpr const char* KEY_ALT_INDEX = "altIndex";      // alias profiles only
inline constexpr const char* KEY_ALT_GUID = "altGuid";
inline constexpr const char* KEY_LOGIN = "login";             // Unix name (version 6 on)
inline constexpr const char* KEY_UID = "uid";
inline constexpr const char* KEY_GID = "gid";
inline constexpr const char* KEY_SHELL = "shell";
inline constexpr const char* KEY_HOME = "home";
inline constexpr const char* KEY_GECOS = "gecos";
inline constexpr const char* KEY_DESCRIPTION = "description";  // GECOS up to version 5
inline constexpr const char* KEY_UNIX_ENABLED = "unix_enabled";
inline constexpr const char* KEY_FOREIGN = "foreign";
inline constexpr const char* KEY_UPN = "upn";
inline constexpr const char* KEY_REQUIRED = "required";
inline constexpr const char* KEY_PROFILE_FLAG = "profileflag";  // local account state code
inline constexpr const char* KEY_MEMBER = "member";             // local group members
// A local profile container's "description": the time of the last change
// as a Windows file time.
inline constexpr const char* KEY_LAST_UPDATE_TIME = "lastupdatetime";

// ---- keys of a zone's "description" dictionary (zone properties) ----
inline constexpr const char* PROP_SCHEMA = "schema";
inline constexpr const char* PROP_NIS_DOMAIN = "nisdomain";
inline constexpr const char* PROP_SFU_DOMAIN = "sfudomain";
// The next free uid and gid of a classic zone, in decimal.
inline constexpr const char* PROP_UID_NEXT = "uidnext";
inline constexpr const char* PROP_GID_NEXT = "gidnext";
inline constexpr const char* PROP_DEFAULT_HOME = "defaulthome";
inline constexpr const char* PROP_DEFAULT_SHELL = "defaultshell";
inline constexpr const char* PROP_DEFAULT_GID = "defaultgid";

// ---- values of the "schema" property ----
inline constexpr const char* SCHEMA_SFU = "SFU_3_0";
inline constexpr const char* SCHEMA_RFC = "QHN_RFC_2307";
inline constexpr const char* SCHEMA_DYNAMIC = "Dynamic_Schema_2_0";

}  // namespace zonestore
}  // namespace torvic

#endif
