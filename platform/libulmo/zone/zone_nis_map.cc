#include "platform/libulmo/zone/zone_nis_map.h"

#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char NIS_MAPS_CONTAINER[] = "NisMaps";

namespace {

const char kEntryClass[] = "classStore";

// One level below the map: entries matching `filter`, spare ones left out.
std::vector<ADObject> Entries(const std::string& map, const std::string& filter,
                              const CacheOps& ops) {
  std::vector<ADObject> live;
  std::string base = ZoneNisMapDN(map, ops);
  if (base.empty()) return live;
  std::vector<ADObject> found;
  try {
    found = lookup::Agent().search(
        filter, {AD_DN, AD_CN, AD_OBJECT_GUID, AD::DESCRIPTION, AD::ADMIN_DESCRIPTION,
                 "wWWHomePage"},
        base, 1);
  } catch (const LDAPNoSuchObjectException&) {
    return live;  // the zone has no such map
  }
  for (const ADObject& o : found) {
    if (!o.isDeletedNSSEntry()) live.push_back(o);
  }
  return live;
}

}  // namespace

std::string ZoneNisMapDN(const std::string& map, const CacheOps& ops) {
  Guid zone = JoinedZoneGuid();
  if (zone.isNull()) return std::string();
  ADObject object = lookup::Agent().find(zone, {}, ops);
  if (object.isNull() || object.isNegative() || object.dn().empty()) return std::string();
  // Map names are the fixed names of the maps ("netgroup", "hosts"), which
  // need no escaping in a DN.
  return "CN=" + map + ",CN=" + NIS_MAPS_CONTAINER + "," + object.dn();
}

std::vector<ADObject> ReadZoneNisMap(const std::string& map, const CacheOps& ops) {
  return Entries(map, std::string("(objectClass=") + kEntryClass + ")", ops);
}

std::vector<ADObject> FindZoneNisMapEntries(const std::string& map, const std::string& key,
                                            const CacheOps& ops) {
  std::vector<ADObject> out;
  if (key.empty()) return out;
  std::string filter = std::string("(&(objectClass=") + kEntryClass + ")(" + AD::DESCRIPTION +
                       "=" + LdapFilterEscape(key) + "))";
  // The directory compares without regard to case; NIS keys do not.
  for (ADObject& o : Entries(map, filter, ops)) {
    if (o.getString(AD::DESCRIPTION, "") == key) out.push_back(o);
  }
  return out;
}

}  // namespace torvic
