// The NIS maps of a zone, in the layout of platform/libulmo/zone/zone_nis_map.h.
#include <sys/random.h>

#include <exception>
#include <random>

#include "ldap/my_binding.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"
#include "zone/zone.h"

namespace {

[[noreturn]] void BadData(const char* msg) {
  throw torvic::BadDataException(0, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

bool IsSpare(const std::string& cn) { return !cn.empty() && cn[0] == torvic::NIS_SPARE_PREFIX; }

std::string SpareName() { return std::string(1, torvic::NIS_SPARE_PREFIX) + torvic::Guid::generate().toString(); }

// Entry names draw from a generator of this process seeded from the
// kernel's entropy, not from the time.
unsigned long long Draw() {
  static std::mt19937_64 generator = [] {
    std::seed_seq::result_type seed[8] = {};
    if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      std::random_device device;
      for (auto& s : seed) s = device();
    }
    std::seed_seq seq(std::begin(seed), std::end(seed));
    return std::mt19937_64(seq);
  }();
  return generator() % 1000000000ULL;
}

// The directory refuses an empty value: an empty text leaves the attribute
// out of a new object and removes it from a stored one.
void SetText(torvic::ADObject& object, const char* attr, const std::string& value, bool isNew) {
  if (!value.empty()) {
    object[attr] = value;
  } else if (isNew) {
    object.erase(attr);
  } else {
    object[attr].clear();
  }
}

}  // namespace

unsigned int ParseNisMapIndexedKey(const std::string& indexedKey, std::string& key) {
  size_t colon = indexedKey.rfind(':');
  if (colon == std::string::npos) BadData("Bad indexed key format: no index");
  std::string index = indexedKey.substr(colon + 1);
  if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
    BadData("Bad indexed key format: index is not number");
  key = indexedKey.substr(0, colon);
  return zolt::atoui(index.c_str());
}

torvic::ADObject NssZoneSupportNisMaps::getNisContainer() {
  torvic::ADObject container = LDAPBinding::createChild(zoneObject, torvic::NIS_MAPS_CONTAINER, "cn");
  try {
    return binding->fetch(container.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPException&) {
  }
  container[AD_OBJECT_CLASS] = "container";
  binding->add(container);
  return binding->fetch(container.dn(), nullptr, AD_ALL_OBJECTS);
}

torvic::ADObject NssZoneSupportNisMaps::getMapObject(const std::string& name) {
  return LDAPBinding::createChild(getNisContainer(), name, "cn");
}

void NssZoneSupportNisMaps::getMaps(std::list<std::string>& out) {
  torvic::ADObject container = getNisContainer();
  for (const torvic::ADObject& map : binding->children(container, nullptr)) {
    std::string cn = map.getString(AD_CN, "");
    if (!IsSpare(cn)) out.push_back(cn);
  }
}

void NssZoneSupportNisMaps::getMapEntries(const std::string& map,
                                          std::map<std::string, std::pair<std::string, std::string>>& out) {
  torvic::ADObject object = getMapObject(map);
  std::map<std::string, int> counts;
  for (const torvic::ADObject& entry : binding->children(object, nullptr)) {
    if (IsSpare(entry.getString(AD_CN, ""))) continue;
    std::string key = entry.getString(torvic::NIS_ENTRY_KEY, "");
    out[key + ":" + std::to_string(++counts[key])] = {entry.getString(torvic::NIS_ENTRY_VALUE, ""),
                                                      entry.getString(torvic::NIS_ENTRY_COMMENT, "")};
  }
}

std::shared_ptr<NisMap> NssZoneSupportNisMaps::getMap(const std::string& name) {
  auto map = std::make_shared<NisMap>();
  map->mapObject = binding->fetch(getMapObject(name).dn(), nullptr, AD_ALL_OBJECTS);
  map->wbemPath = map->mapObject.getString("wbemPath", "");
  map->name = name;
  return map;
}

std::shared_ptr<NisMap> NssZoneSupportNisMaps::newMap(const std::string& name, bool automount) {
  torvic::ADObject object = getMapObject(name);
  bool exists = true;
  try {
    binding->fetch(object.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
    exists = false;
  }
  if (exists) BadData("NisMap already in zone");
  object[AD_OBJECT_CLASS] = "container";
  SetText(object, torvic::AD::DISPLAY_NAME, automount ? torvic::AUTOMOUNT_MAP_VERSION : torvic::GetMapSchema(name),
          true);
  SetText(object, torvic::AD::DESCRIPTION,
          automount ? torvic::AUTOMOUNT_VERSION_GUID : torvic::GetMapSchemaGuid(name), true);
  auto map = std::make_shared<NisMap>();
  map->mapObject = object;
  map->name = name;
  map->isNew = true;
  return map;
}

void NssZoneSupportNisMaps::saveMap(std::shared_ptr<NisMap> map) {
  SetText(map->mapObject, "wbemPath", map->wbemPath, map->isNew);
  if (map->isNew) {
    binding->add(map->mapObject);
  } else {
    binding->update(map->mapObject, -1);
  }
  map->isNew = false;
  try {
    map->mapObject = binding->fetch(map->mapObject.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
  }
}

void NssZoneSupportNisMaps::deleteMap(const std::string& name) {
  torvic::ADObject object = getMapObject(name);
  binding->remove(object, true);
}

torvic::ADObjectList NssZoneSupportNisMaps::findMapEntry(const std::string& map, const std::string& key) {
  // In the order of the map's listing, which numbers the entries of a key:
  // a search by key may come back in another order, and an indexed key
  // would then name another entry than the one listed.
  torvic::ADObject object = getMapObject(map);
  torvic::ADObjectList found;
  for (const torvic::ADObject& entry : binding->children(object, nullptr))
    if (!IsSpare(entry.getString(AD_CN, "")) && entry.getString(torvic::NIS_ENTRY_KEY, "") == key)
      found.insert(entry);
  return found;
}

torvic::ADObject NssZoneSupportNisMaps::findSpareMapEntry(const std::string& map) {
  torvic::ADObjectList found = binding->search("(cn=\\01*)", getMapObject(map).dn(), nullptr, 1, 0);
  return found.empty() ? torvic::ADObject() : *found.begin();
}

void NssZoneSupportNisMaps::addMapEntry(const std::string& map, const std::string& key, const std::string& value,
                                        const std::string& comment) {
  if (!findMapEntry(map, key).empty()) BadData("Map entry already exists");
  torvic::ADObject spare = findSpareMapEntry(map);
  torvic::ADObject mapObject = getMapObject(map);
  // A name that is taken in the map is drawn again.
  std::string name;
  do {
    name = key + "_" + std::to_string(Draw());
  } while (!binding->search("(cn=" + torvic::LdapFilterEscape(name) + ")", mapObject.dn(), nullptr, 1, 0).empty());
  torvic::ADObject entry;
  if (spare.isNull()) {
    entry = LDAPBinding::createChild(mapObject, name, "cn");
    entry[AD_OBJECT_CLASS] = torvic::NIS_ENTRY_CLASS;
    SetText(entry, torvic::AD::DISPLAY_NAME, torvic::GetMapEntrySchema(map), true);
  } else {
    binding->rename(spare, name);
    entry = LDAPBinding::createChild(mapObject, name, "cn");
  }
  entry[torvic::NIS_ENTRY_KEY] = key;
  entry[torvic::NIS_ENTRY_VALUE] = value;
  if (!comment.empty()) {
    entry[torvic::NIS_ENTRY_COMMENT] = comment;
  } else if (!spare.isNull()) {
    // The reused entry's old comment is not this entry's.
    entry[torvic::NIS_ENTRY_COMMENT].clear();
  }
  if (spare.isNull()) {
    binding->add(entry);
  } else {
    binding->update(entry, -1);
  }
}

void NssZoneSupportNisMaps::removeMapEntry(const std::string& map, const std::string& indexedKey) {
  std::string key;
  unsigned int index = ParseNisMapIndexedKey(indexedKey, key);
  torvic::ADObjectList entries = findMapEntry(map, key);
  if (entries.empty()) {
    throw torvic::NotFoundException(0, "entry not found", __FILE__, __LINE__, "torvic::NotFoundException");
  }
  if (index < 1 || index > entries.size()) BadData("key index out of bound");
  auto it = entries.begin();
  std::advance(it, index - 1);
  torvic::ADObject entry = binding->fetch(it->dn(), nullptr, AD_ALL_OBJECTS);
  binding->rename(entry, SpareName());
}
