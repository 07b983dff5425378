// The zone schemas the join settings may name besides SCHEMA_NULL and
// SCHEMA_AUTO, and the display name of a zone of the oldest schema, whose
// settings keep only the zone object's DN.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_OLDEST_ZONE_NAME_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_OLDEST_ZONE_NAME_H

#include <string>

#include "ulmo/ad_object.h"

namespace torvic {

extern const char SCHEMA_QHN_V1_0[];    // "QHN_SCHEMA_1_0": the oldest schema
extern const char SCHEMA_SFU_V3_0V1[];  // "SFU_SCHEMA_3_0_V1": a domain's SFU zone

// The zone's name as the oldest schema keeps it: the object's "name"
// (else its "cn"); "" for a null object or one with neither.
std::string OldestSchemaZoneName(const ADObject& zone);

}  // namespace torvic

#endif
