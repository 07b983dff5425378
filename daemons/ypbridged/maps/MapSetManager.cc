#include "daemons/ypbridged/maps/MapSetManager.h"

#include <algorithm>

#include "daemons/ypbridged/store/nis_globals.h"

namespace nis {

torvic::Mutex MapSetManager::m_permittedMapsProtect;
std::shared_ptr<const MapSetManager::PermittedMaps> MapSetManager::m_permitted;
torvic::Mutex MapSetManager::m_derivedMapsProtect;
std::list<std::string> MapSetManager::m_derivedMaps;

namespace {

const char kSource[] = "MapSetManager";

std::shared_ptr<const std::list<std::string>> ReadList(const char* key) {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  const std::string raw = config ? config->getProperty(key, "") : std::string();
  NIS_LOG(DEBUG, kSource, "canServeToClients: %s=%s", key, raw.c_str());
  if (!config) return std::make_shared<const std::list<std::string>>();
  return config->getValueList(key, "");
}

bool Contains(const std::list<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::shared_ptr<const MapSetManager::PermittedMaps> MapSetManager::permittedMaps() {
  torvic::Lock l(m_permittedMapsProtect);
  if (!m_permitted) {
    auto read = std::make_shared<PermittedMaps>();
    read->permitted = ReadList(PROP_MAPS);
    read->exclude = ReadList(PROP_EXCLUDE_MAPS);
    m_permitted = read;
  }
  return m_permitted;
}

void MapSetManager::resetPermittedMaps() {
  torvic::Lock l(m_permittedMapsProtect);
  m_permitted.reset();
}

bool MapSetManager::canServeToClients(const std::string& mapName) {
  std::shared_ptr<const PermittedMaps> lists = permittedMaps();
  if (lists->exclude && Contains(*lists->exclude, mapName)) return false;
  if (!lists->permitted || lists->permitted->empty()) return true;
  return Contains(*lists->permitted, mapName);
}

void MapSetManager::addDerivedMap(const std::string& mapName) {
  torvic::Lock l(m_derivedMapsProtect);
  m_derivedMaps.push_back(mapName);
}

bool MapSetManager::neverDownloadMapFromAD(const std::string& mapName) {
  torvic::Lock l(m_derivedMapsProtect);
  return Contains(m_derivedMaps, mapName);
}

}  // namespace nis
