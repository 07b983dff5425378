// The persisted join settings linkstat reads beyond those of the shared
// settings header.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_SETTINGS_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_SETTINGS_H

inline constexpr const char* SETTING_SCHEMA = "schema";
inline constexpr const char* SETTING_ZONE_GUID = "zone";
inline constexpr const char* SETTING_SUBNET_SITE = "subnet.site";
inline constexpr const char* SETTING_GLOBAL_CATALOG = "gc";
inline constexpr const char* SETTING_DOMAIN_CONTROLLER = "dc";
inline constexpr const char* SETTING_DES_SALT = "des.salt";

#endif
