#include "platform/libulmo/zone/oldest_zone_name.h"

namespace torvic {

const char SCHEMA_QHN_V1_0[] = "QHN_SCHEMA_1_0";
const char SCHEMA_SFU_V3_0V1[] = "SFU_SCHEMA_3_0_V1";

std::string OldestSchemaZoneName(const ADObject& zone) {
  if (zone.isNull()) return std::string();
  std::string name = zone.getString("name", "");
  return name.empty() ? zone.getString("cn", "") : name;
}

}  // namespace torvic
