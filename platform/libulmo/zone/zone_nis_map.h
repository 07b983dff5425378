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
