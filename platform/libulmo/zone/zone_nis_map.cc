#include "platform/libulmo/zone/zone_nis_map.h"

#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char NIS_MAPS_CONTAINER[] = "NisMaps";
const char AUTOMOUNT_MAP_VERSION[] = "$TorvicNisAutomountMapVersion1";
const char AUTOMOUNT_VERSION[] = "$TorvicNisAutomountVersion1";
const char AUTOMOUNT_VERSION_GUID[] = "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f01}";
const char GENERIC_VERSION_GUID[] = "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f00}";

namespace {

const char* const kEntryClass = NIS_ENTRY_CLASS;

// The known maps: the entry marker and the map's GUID marker.
struct MapKind {
  const char* name;
  const char* entryMarker;
  const char* guidMarker;
};
const MapKind kMapKinds[] = {
    {"netgroup", "$TorvicNisNetgroupVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f02}"},
    {"protocols", "$TorvicNisProtocolVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f03}"},
    {"rpc", "$TorvicNisRpcVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f04}"},
    {"hosts", "$TorvicNisHostVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f05}"},
    {"ethers", "$TorvicNisEtherVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f06}"},
    {"networks", "$TorvicNisNetVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f07}"},
    {"netmasks", "$TorvicNisNetmaskVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f08}"},
    {"aliases", "$TorvicNisAliasVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f09}"},
    {"services", "$TorvicNisServiceVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0a}"},
    {"audit_user", "$TorvicNisAuditUserVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0b}"},
    {"prof_attr", "$TorvicNisProfAttrVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0c}"},
    {"exec_attr", "$TorvicNisExecAttrVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0d}"},
    {"auth_attr", "$TorvicNisAuthAttrVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0e}"},
    {"user_attr", "$TorvicNisUserAttrVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f0f}"},
    {"bootparams", "$TorvicNisBootparamsVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f10}"},
    {"printers", "$TorvicNisPrinterVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f11}"},
    {"project", "$TorvicNisProjectVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f12}"},
    {"auto_master", "$TorvicNisAutomasterVersion1", "{6b1d4f3a-2c6e-4f0b-9a51-0d3e8c7a1f13}"},
};

bool IsAutomount(const std::string& map) {
  return map == "automount" || map == "auto_home" || map.compare(0, 5, "auto.") == 0;
}

const MapKind* KindOf(const std::string& map) {
  for (const MapKind& k : kMapKinds)
    if (map == k.name) return &k;
  return nullptr;
}

// One level below the map: entries matching `filter`, spare ones left out.
std::vector<ADObject> Entries(const std::string& map, const std::string& filter,
                              const CacheOps& ops) {
  std::vector<ADObject> live;
  std::string base = ZoneNisMapDN(map, ops);
  if (base.empty()) return live;
  std::vector<ADObject> found;
  try {
    found = lookup::Agent().search(
        filter, {AD_DN, AD_CN, AD_OBJECT_GUID, NIS_ENTRY_KEY, NIS_ENTRY_VALUE, NIS_ENTRY_COMMENT},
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

std::string GetMapSchema(const std::string& map) { return IsAutomount(map) ? AUTOMOUNT_MAP_VERSION : ""; }

std::string GetMapSchemaGuid(const std::string& map) {
  if (IsAutomount(map)) return AUTOMOUNT_VERSION_GUID;
  const MapKind* kind = KindOf(map);
  return kind != nullptr ? kind->guidMarker : GENERIC_VERSION_GUID;
}

std::string GetMapEntrySchema(const std::string& map) {
  if (IsAutomount(map)) return AUTOMOUNT_VERSION;
  const MapKind* kind = KindOf(map);
  return kind != nullptr ? kind->entryMarker : "";
}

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
  std::string filter = std::string("(&(objectClass=") + kEntryClass + ")(" + NIS_ENTRY_KEY +
                       "=" + LdapFilterEscape(key) + "))";
  // The directory compares without regard to case; NIS keys do not.
  for (ADObject& o : Entries(map, filter, ops)) {
    if (o.getString(NIS_ENTRY_KEY, "") == key) out.push_back(o);
  }
  return out;
}

}  // namespace torvic
