// The NIS maps of the joined zone, read from the directory.
//
// Layout below the zone object (found by the persisted zone GUID,
// JoinedZoneGuid()); every name is a "cn":
//   CN=NisMaps,<zone>                   container of the maps
//   CN=<map>,CN=NisMaps,<zone>          one map (a container)
//   CN=<entry>,CN=<map>,...             one entry (classStore):
//                                       description = key,
//                                       adminDescription = value,
//                                       wWWHomePage = comment (optional)
// An entry whose cn begins with the byte 0x01 is spare (a removed entry kept
// for reuse) and is never listed. Several entries may share a key; lists
// keep the directory's order.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_NIS_MAP_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_NIS_MAP_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

extern const char NIS_MAPS_CONTAINER[];  // "NisMaps"

// The stored form that the editor writes and the readers (this module, the
// NIS server) read.
inline constexpr const char* NIS_ENTRY_CLASS = "classStore";
inline constexpr const char* NIS_ENTRY_KEY = "description";
inline constexpr const char* NIS_ENTRY_VALUE = "adminDescription";
inline constexpr const char* NIS_ENTRY_COMMENT = "wWWHomePage";
// The first byte of the cn of a spare (removed) entry.
inline constexpr char NIS_SPARE_PREFIX = '\x01';

// The markers of a map's kind: the map object's displayName and
// description, and each entry's displayName. Automount maps are the names
// "automount", "auto_home" and every "auto." name; the other known maps
// have a row each; other names get an empty map and entry marker and the
// generic GUID marker.
std::string GetMapSchema(const std::string& map);
std::string GetMapSchemaGuid(const std::string& map);
std::string GetMapEntrySchema(const std::string& map);
extern const char AUTOMOUNT_MAP_VERSION[];
extern const char AUTOMOUNT_VERSION[];
extern const char AUTOMOUNT_VERSION_GUID[];
extern const char GENERIC_VERSION_GUID[];

// The DN of map `map` of the joined zone; "" when the host has no zone or
// the directory has no object with the zone's GUID. The zone object is read
// through the object cache under `ops`. Throws what the agent throws.
std::string ZoneNisMapDN(const std::string& map, const CacheOps& ops);

// The live entries of the map (all of them, or those whose key is exactly
// `key` when `key` is given), as the directory's objects with their GUID,
// cn, description, adminDescription and wWWHomePage. Empty without a zone
// or without that map. Directory failures are thrown.
std::vector<ADObject> ReadZoneNisMap(const std::string& map, const CacheOps& ops);
std::vector<ADObject> FindZoneNisMapEntries(const std::string& map, const std::string& key,
                                            const CacheOps& ops);

}  // namespace torvic

#endif
