#include "daemons/ypbridged/maps/MapSetManager.h"

#include <algorithm>
#include <vector>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/GlobalMapSet.h"
#include "daemons/ypbridged/maps/MapSet.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"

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

bool MostRecentToFront::operator()(const std::shared_ptr<MapSet>& a,
                                   const std::shared_ptr<MapSet>& b) const {
  return a->getLastCurrentTime() > b->getLastCurrentTime();
}

std::shared_ptr<std::list<std::string>> operator+(std::shared_ptr<std::list<std::string>> left,
                                                  std::shared_ptr<std::list<std::string>> right) {
  if (right) left->splice(left->end(), *right);
  return left;
}

MapSetManager::MapSetManager(const std::string& domain)
    : m_domain(domain), m_globalMapSet(std::make_shared<GlobalMapSet>(domain)) {}

MapSetManager::~MapSetManager() = default;

std::shared_ptr<MapSet> MapSetManager::getMapSet(const std::string& server) {
  if (server == m_globalMapSet->getServerName()) return m_globalMapSet;
  torvic::Lock l(m_lock);
  for (auto& s : m_mapSets) {
    if (s->getServerName() == server) return s;
  }
  std::shared_ptr<MapSet> made = newMapSet(server);
  m_mapSets.push_back(made);
  return made;
}

std::shared_ptr<MapSet> MapSetManager::newMapSet(const std::string& server) {
  return std::make_shared<MapSet>(m_domain, server);
}

set<std::shared_ptr<MapSet>> MapSetManager::currentCopy() const {
  torvic::Lock l(m_lock);
  return m_currentMapSets;
}

set<std::shared_ptr<MapSet>> MapSetManager::getCurrent() const {
  set<std::shared_ptr<MapSet>> current = currentCopy();
  if (current.empty()) NIS_THROW(UnknownMapError, "No maps present");
  return current;
}

std::map<std::string, std::string> MapSetManager::getZoneServers() const {
  torvic::Lock l(m_lock);
  return m_zoneServers;
}

std::list<std::shared_ptr<MapSet>> MapSetManager::getMapSets() const {
  torvic::Lock l(m_lock);
  return m_mapSets;
}

void MapSetManager::setCurrent() {
  torvic::Lock l(m_lock);
  set<std::shared_ptr<MapSet>> wanted;
  for (const auto& z : m_zoneServers) wanted.insert(getMapSet(z.second));
  for (auto it = m_currentMapSets.begin(); it != m_currentMapSets.end();) {
    if (wanted.erase(*it) != 0) {
      ++it;
      continue;
    }
    NIS_LOG(DEBUG, kSource, "delete mapset from m_current_mapSets, server = %s",
            (*it)->getServerName().c_str());
    it = m_currentMapSets.erase(it);
  }
  if (!wanted.empty()) {
    map<std::string, unsigned int> orders;
    for (const auto& s : m_mapSets) {
      if (wanted.hasKey(s)) continue;
      std::shared_ptr<std::list<std::string>> names = s->getMapList();
      for (const std::string& name : *names) {
        const unsigned int o = s->getOrder(name);
        auto it = orders.find(name);
        if (it == orders.end() || it->second < o) orders[name] = o;
      }
    }
    for (const auto& s : wanted) {
      m_mapSets.remove(s);
      m_mapSets.push_front(s);
      s->setCurrent(orders);
      m_currentMapSets.insert(s);
      NIS_LOG(DEBUG, kSource, "add mapset into m_current_mapSets, mapset name : %s",
              s->getServerName().c_str());
    }
  }
  std::shared_ptr<torvic::Properties> config = GetConfig();
  long perDC = config ? config->getInt(PROP_MAPS_MAX, DEFAULT_MAPS_MAX) : DEFAULT_MAPS_MAX;
  if (perDC == 0) perDC = 1;
  const long n = static_cast<long>(m_currentMapSets.size());
  const long limit = n * perDC;
  NIS_LOG(DEBUG, kSource, "setCurrent: our zones are from %ld DC's, %s=%ld", n, PROP_MAPS_MAX,
          limit);
  while (m_mapSets.size() > static_cast<unsigned long>(limit)) {
    std::shared_ptr<MapSet> last = m_mapSets.back();
    m_mapSets.pop_back();
    last->deleteOnClose();
    NIS_LOG(DEBUG, kSource, "Discarding map set for server %s", last->getServerName().c_str());
  }
}

void MapSetManager::sortMapSets() {
  torvic::Lock l(m_lock);
  if (m_mapSets.empty()) return;
  std::vector<std::shared_ptr<MapSet>> sorted(m_mapSets.begin(), m_mapSets.end());
  std::stable_sort(sorted.begin(), sorted.end(), MostRecentToFront());
  m_mapSets.assign(sorted.begin(), sorted.end());
  for (const auto& s : m_mapSets) {
    std::shared_ptr<std::list<std::string>> zones = s->getTargetZones();
    for (const std::string& zone : *zones) {
      if (m_zoneServers.find(zone) == m_zoneServers.end()) m_zoneServers[zone] = s->getServerName();
    }
  }
  setCurrent();
}

void MapSetManager::attachSnapshot(std::shared_ptr<CacheSnapshot> snapshot) {
  if (snapshot->getDomain() != m_domain) {
    NIS_LOG(DEBUG, kSource, "MapSetMananger rejects snapshot '%s' from domain %s",
            torvic::EscapeSpecialChars(snapshot->getFilename()).c_str(),
            torvic::EscapeSpecialChars(snapshot->getDomain()).c_str());
    return;
  }
  try {
    getMapSet(snapshot->getServer())->attachSnapshot(snapshot);
  } catch (const UnknownMapError&) {
    NIS_LOG(DEBUG, kSource, "Discarding cache snapshot for unknown map %s",
            torvic::EscapeSpecialChars(snapshot->getMapName()).c_str());
  }
}

bool MapSetManager::update(bool rebuild, bool refresh) {
  return update(requireADInterface().getZoneDNs(), rebuild, refresh);
}

bool MapSetManager::update(const std::map<std::string, std::string>& reported, bool rebuild,
                           bool refresh) {
  set<std::shared_ptr<MapSet>> marked;
  bool refill = rebuild || m_zoneServers.empty();
  if (!refill) {
    // A zone that left the hierarchy has no server to compare with: the
    // table is filled anew, as on a rebuild.
    for (const auto& z : m_zoneServers) {
      if (reported.find(z.first) != reported.end()) continue;
      NIS_LOG(INFO, kSource, "Zone %s is no longer reported; refilling the zone table",
              torvic::EscapeSpecialChars(z.first).c_str());
      refill = true;
      break;
    }
  }
  if (refill) {
    {
      torvic::Lock l(m_lock);
      m_zoneServers = reported;
    }
    for (const auto& z : reported) marked.insert(getMapSet(z.second));
  } else {
    std::map<std::string, std::string> table = getZoneServers();
    for (auto& z : table) {
      const std::string& now = reported.at(z.first);
      if (now == z.second) {
        marked.insert(getMapSet(z.second));
        continue;
      }
      std::shared_ptr<MapSet> old = getMapSet(z.second);
      if (old->replaceDCNow()) {
        {
          torvic::Lock l(m_lock);
          m_zoneServers[z.first] = now;
        }
        marked.insert(getMapSet(now));
      } else {
        old->findDCswitching();
      }
    }
  }
  for (const auto& s : marked) {
    try {
      s->update(rebuild, refresh);
      s->updateSnapshots();
    } catch (const ServerMismatchError& e) {
      NIS_LOG(INFO, kSource, "Update of map set for server %s: %s, server %s",
              s->getServerName().c_str(), e.what(),
              torvic::EscapeSpecialChars(e.arg()).c_str());
      s->findDCswitching();
    }
  }
  setCurrent();
  m_globalMapSet->update(rebuild, refresh);
  m_globalMapSet->updateSnapshots();
  return true;
}

int64_t MapSetManager::getLastUpdateTime() const {
  set<std::shared_ptr<MapSet>> current = currentCopy();
  if (current.empty()) return 0;
  int64_t t = INT64_MAX;
  for (const auto& s : current) t = std::min(t, s->getLastUpdateTime());
  return t;
}

int64_t MapSetManager::getNextUpdateTime() const {
  torvic::Lock l(m_lock);
  if (m_currentMapSets.empty()) return 0;
  int64_t t = m_globalMapSet->getNextUpdateTime();
  for (const auto& s : m_currentMapSets) t = std::min(t, s->getNextUpdateTime());
  return t;
}

void MapSetManager::reconfigure() {
  torvic::Lock l(m_lock);
  resetPermittedMaps();
  for (auto& s : m_mapSets) s->reconfigure();
  m_globalMapSet->reconfigure();
}

bool MapSetManager::mustCacheThisMap(const std::string& mapName) const {
  if (canServeToClients(mapName) || m_globalMapSet->mustCacheThisMap(mapName)) return true;
  torvic::Lock l(m_lock);
  for (const auto& s : m_currentMapSets) {
    if (s->mustCacheThisMap(mapName)) return true;
  }
  return false;
}

std::shared_ptr<NisMap> MapSetManager::findMap(const std::string& map) const {
  if (std::shared_ptr<NisMap> m = m_globalMapSet->findMap(map)) return m;
  set<std::shared_ptr<MapSet>> current = getCurrent();
  for (const auto& s : current) {
    if (std::shared_ptr<NisMap> m = s->findMap(map)) return m;
  }
  NIS_THROW(UnknownMapError, map);
}

std::string MapSetManager::match(const std::string& map, const std::string& key) const {
  return findMap(map)->match(key);
}

MapEntry MapSetManager::getFirst(const std::string& map) const {
  return findMap(map)->getFirst();
}

MapEntry MapSetManager::getNext(const std::string& map, const std::string& key) const {
  return findMap(map)->getNext(key);
}

std::shared_ptr<MapIterator> MapSetManager::getAll(const std::string& map) const {
  return findMap(map)->getAll();
}

uint32_t MapSetManager::getOrder(const std::string& map) const {
  return findMap(map)->getOrder();
}

bool MapSetManager::doesMapExist(const std::string& map) const {
  if (m_globalMapSet->doesMapExist(map)) return true;
  for (const auto& s : currentCopy()) {
    if (s->doesMapExist(map)) return true;
  }
  return false;
}

std::shared_ptr<std::list<std::string>> MapSetManager::getMapList() const {
  std::shared_ptr<std::list<std::string>> list = m_globalMapSet->getMapList();
  for (const auto& s : currentCopy()) list = list + s->getMapList();
  return list;
}

}  // namespace nis
