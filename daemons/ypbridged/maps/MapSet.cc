#include "daemons/ypbridged/maps/MapSet.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/ADNetgroupMap.h"
#include "daemons/ypbridged/maps/GroupMap.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/maps/PasswdMap.h"
#include "daemons/ypbridged/maps/WellKnownNisMaps.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"
#include "zolt/clock.h"

namespace nis {

namespace {

const char kSource[] = "MapSet";

const char* const kWellKnown[] = {"services", "hosts",     "ethers",   "rpc",
                                  "protocols", "networks", "aliases",  "publickey",
                                  "netmasks",  "timezone", "project",  "ipnodes"};

// The directory's USN text; anything but a decimal number is refused.
Int64 ParseUSN(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long v = text.empty() ? 0 : strtoll(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < 0) {
    NIS_THROW(BadRecordError, "Bad highestCommittedUSN", text);
  }
  return Int64(v);
}

// A map name as logged: it comes from the directory.
std::string Esc(const std::string& name) { return torvic::EscapeSpecialChars(name); }

// The derived names of the maps that a zone's map objects do not depend on
// (the netgroup inversions, the passwd and group forms). Maps register
// their forms when made, so without this a map object of such a name met
// before its map exists (a zone without a netgroup map, or an object
// listed before it) would be read from the directory as a plain map.
void RegisterFixedDerivedNames() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* n :
         {ADNetgroupMap::NETGROUP_BY_HOST_MAP_NAME, ADNetgroupMap::NETGROUP_BY_USER_MAP_NAME,
          PasswdMap::PASSWD_BY_NAME_MAP_NAME, PasswdMap::PASSWD_BY_UID_MAP_NAME,
          GroupMap::GROUP_BY_NAME_MAP_NAME, GroupMap::GROUP_BY_GID_MAP_NAME}) {
      MapSetManager::addDerivedMap(n);
    }
  });
}

}  // namespace

MapSet::MapSet(const std::string& domain, const std::string& server)
    : m_domain(domain), m_server(server) {
  for (const char* n : kWellKnown) m_wellKnownMaps[n] = false;
  RegisterFixedDerivedNames();
}

MapSet::~MapSet() {
  if (m_deleteOnClose) {
    for (auto& m : m_adMaps) m.second->deleteOnClose();
  }
}

std::shared_ptr<NisMap> MapSet::findMap(const std::string& name) const {
  torvic::Lock l(m_nisMapsProtect);
  auto it = m_nisMaps.find(name);
  return it == m_nisMaps.end() ? nullptr : it->second.map;
}

std::shared_ptr<NisMap> MapSet::getMap(const std::string& name) const {
  std::shared_ptr<NisMap> map = findMap(name);
  if (!map) NIS_THROW(UnknownMapError, name);
  return map;
}

std::string MapSet::match(const std::string& map, const std::string& key) const {
  return getMap(map)->match(key);
}

MapEntry MapSet::getFirst(const std::string& map) const { return getMap(map)->getFirst(); }

MapEntry MapSet::getNext(const std::string& map, const std::string& key) const {
  return getMap(map)->getNext(key);
}

std::shared_ptr<MapIterator> MapSet::getAll(const std::string& map) const {
  return getMap(map)->getAll();
}

bool MapSet::doesMapExist(const std::string& map) const { return findMap(map) != nullptr; }

uint32_t MapSet::getOrder(const std::string& map) const { return getMap(map)->getOrder(); }

std::shared_ptr<std::list<std::string>> MapSet::getMapList() const {
  auto out = std::make_shared<std::list<std::string>>();
  torvic::Lock l(m_nisMapsProtect);
  for (const auto& e : m_nisMaps) out->push_back(e.first);
  return out;
}

std::shared_ptr<ADNisMap> MapSet::makeADNisMap(std::shared_ptr<NisCache> cache) {
  if (cache->getMapName() == "netgroup") return std::make_shared<ADNetgroupMap>(cache);
  return makeExplicitMap(cache->getMapName(), cache);
}

std::shared_ptr<ADNisMap> MapSet::makeOnNewCache(const std::string& name, const std::string& dn,
                                                 const std::string& zoneDN,
                                                 const std::string& hierarchy) {
  auto cache = std::make_shared<NisCache>(m_domain, name, m_server, hierarchy, zoneDN, dn);
  cache->setLastCurrentTime(m_lastCurrentTime);
  std::shared_ptr<ADNisMap> map = makeADNisMap(cache);
  if (!map) {
    cache->deleteOnClose();
    NIS_THROW(UnknownMapError, name);
  }
  return map;
}

std::shared_ptr<ADNisMap> MapSet::makeADNisMap(const std::string& name, const std::string& dn,
                                               const std::string& zoneDN) {
  return makeOnNewCache(name, dn, zoneDN, requireADInterface().getZoneHierarchy());
}

std::shared_ptr<ADNisMap> MapSet::findADMap(const std::string& name) const {
  torvic::Lock l(m_adMapsProtect);
  auto it = m_adMaps.find(name);
  return it == m_adMaps.end() ? nullptr : it->second;
}

void MapSet::install(std::shared_ptr<ADNisMap> map) {
  const std::string name = map->getName();
  {
    torvic::Lock l(m_adMapsProtect);
    if (!m_adMaps.hasKey(name)) {
      m_adMaps[name] = map;
      const int64_t t = getLastCurrentTime();
      if (m_lastCurrentTime < t) m_lastCurrentTime = t;
    }
  }
  std::list<std::shared_ptr<NisMap>> derived = map->getDerivedMaps();
  torvic::Lock l(m_nisMapsProtect);
  if (!m_nisMaps.hasKey(name) && map->canServeToClients() &&
      MapSetManager::canServeToClients(name)) {
    NIS_LOG(DEBUG, kSource, "Install map '%s', server %s", Esc(name).c_str(), m_server.c_str());
    m_nisMaps[name] = NisMapEntry{name, map};
  }
  for (auto& d : derived) {
    const std::string dname = d->getName();
    if (m_nisMaps.hasKey(dname)) continue;
    NIS_LOG(DEBUG, kSource, "Install derived map '%s', server %s", Esc(dname).c_str(),
            m_server.c_str());
    m_nisMaps[dname] = NisMapEntry{name, d};
  }
}

void MapSet::deleteADMap(const std::string& name) {
  std::vector<std::string> served;
  {
    torvic::Lock l(m_nisMapsProtect);
    for (auto it = m_nisMaps.begin(); it != m_nisMaps.end();) {
      if (it->second.owner != name) {
        ++it;
        continue;
      }
      NIS_LOG(DEBUG, kSource, "Uninstall map '%s', server %s", Esc(it->first).c_str(),
              m_server.c_str());
      served.push_back(it->first);
      it->second.map->deleteOnClose();
      it = m_nisMaps.erase(it);
    }
  }
  torvic::Lock l(m_adMapsProtect);
  auto it = m_adMaps.find(name);
  if (it == m_adMaps.end()) return;
  std::shared_ptr<ADNisMap> map = it->second;
  for (const std::string& s : served) map->derivedMapRemoved(s);
  map->deleteOnClose();
  m_adMaps.erase(it);
}

void MapSet::deleteNisMap(const std::string& name) {
  std::string owner;
  {
    torvic::Lock l(m_nisMapsProtect);
    auto it = m_nisMaps.find(name);
    if (it == m_nisMaps.end()) return;
    NIS_LOG(DEBUG, kSource, "Uninstall map '%s', server %s", Esc(name).c_str(), m_server.c_str());
    owner = it->second.owner;
    it->second.map->deleteOnClose();
    m_nisMaps.erase(it);
  }
  std::shared_ptr<ADNisMap> map = findADMap(owner);
  if (map) map->derivedMapRemoved(name);
}

void MapSet::deleteMap(const std::string& name) {
  if (findADMap(name)) {
    deleteADMap(name);
  } else {
    deleteNisMap(name);
  }
}

std::shared_ptr<std::list<std::string>> MapSet::getTargetZones() const {
  auto out = std::make_shared<std::list<std::string>>();
  torvic::Lock l(m_adMapsProtect);
  for (const auto& m : m_adMaps) out->push_back(m.second->getTargetZone());
  return out;
}

bool MapSet::mustCacheThisMap(const std::string& mapName) const {
  for (const auto& m : m_adMaps) {
    if (m.second->mustCacheThisMap(mapName)) return true;
  }
  return false;
}

int64_t MapSet::getLastCurrentTime() const {
  torvic::Lock l(m_adMapsProtect);
  int64_t t = 0;
  for (const auto& m : m_adMaps) t = std::max(t, m.second->getLastCurrentTime());
  return t;
}

int64_t MapSet::getLastUpdateTime() const {
  torvic::Lock l(m_adMapsProtect);
  if (m_adMaps.empty()) return 0;
  int64_t t = std::numeric_limits<int64_t>::max();
  for (const auto& m : m_adMaps) t = std::min(t, m.second->getLastUpdateTime());
  return t;
}

int64_t MapSet::getNextUpdateTime() const {
  torvic::Lock l(m_adMapsProtect);
  int64_t t = std::numeric_limits<int64_t>::max();
  for (const auto& m : m_adMaps) t = std::min(t, m.second->getNextUpdateTime());
  return t;
}

void MapSet::setCurrent(map<std::string, unsigned int>& orders) {
  NIS_LOG(DEBUG, kSource, "Current NIS map server is now %s", getServerName().c_str());
  torvic::Lock l(m_adMapsProtect);
  for (auto& m : m_adMaps) {
    const unsigned int o = orders[m.first];
    if (o >= m.second->getOrder()) m.second->setOrder(o + 1);
  }
  m_lastCurrentTime = static_cast<int64_t>(zolt::Now());
  for (auto& m : m_adMaps) m.second->setLastCurrentTime(m_lastCurrentTime);
}

void MapSet::checkServer(const torvic::ADObject& object) const {
  const std::string server = object.getString(ADInterface::SERVER_NAME, "");
  if (server != m_server) NIS_THROW(ServerMismatchError, "Data is from different server", server);
}

void MapSet::attachSnapshot(std::shared_ptr<CacheSnapshot>& snapshot) {
  if (snapshot->getServer() != m_server) {
    NIS_LOG(DEBUG, kSource, "MapSet rejects snapshot '%s' from server %s",
            Esc(snapshot->getFilename()).c_str(), Esc(snapshot->getServer()).c_str());
    return;
  }
  try {
    getMap(snapshot->getMapName())->attachSnapshot(snapshot);
  } catch (const UnknownMapError&) {
    NIS_LOG(DEBUG, kSource, "Unknown map snapshot '%s' from server %s",
            Esc(snapshot->getFilename()).c_str(), Esc(snapshot->getServer()).c_str());
  }
}

void MapSet::updateSnapshots() {
  std::vector<std::shared_ptr<NisMap>> maps;
  {
    torvic::Lock l(m_nisMapsProtect);
    for (auto& e : m_nisMaps) maps.push_back(e.second.map);
  }
  for (auto& m : maps) m->updateSnapshot();
}

bool MapSet::replaceDCNow() {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  const long delay = config ? config->getTime(PROP_SERVER_SWITCH, 's', DEFAULT_SERVER_SWITCH_DELAY)
                            : static_cast<long>(DEFAULT_SERVER_SWITCH_DELAY);
  NIS_LOG(DEBUG, kSource, "update: %s=%d", PROP_SERVER_SWITCH, static_cast<int>(delay));
  const int64_t now = static_cast<int64_t>(zolt::Now());
  if (m_dcSwitchTime != 0 && m_dcSwitchTime + delay < now) {
    NIS_LOG(INFO, kSource, "switch to DC %s", m_server.c_str());
    m_dcSwitchTime = 0;
    return true;
  }
  NIS_LOG(INFO, kSource, "Detect DC switching, skip update DC %s", m_server.c_str());
  return false;
}

void MapSet::findDCswitching() {
  if (m_dcSwitchTime == 0) m_dcSwitchTime = static_cast<int64_t>(zolt::Now());
}

void MapSet::update(bool rebuild, bool refresh) {
  torvic::Lock l(m_adMapsProtect);
  map<std::string, bool> known;
  map<std::string, std::string> dns;
  for (const auto& m : m_adMaps) {
    known[m.first] = false;
    dns[m.first] = m.second->getMapDN();
  }
  ADInterface& directory = requireADInterface();
  torvic::ADObjectList objects = directory.getMapNames(m_server);
  if (objects.empty()) NIS_LOG(WARN, kSource, "No NIS maps found on server %s", m_server.c_str());
  std::list<NewMap> newMaps;
  for (torvic::ADObject& o : objects) {
    checkServer(o);
    const std::string name = o.getString(ADInterface::MAP_NAME, "");
    const std::string objectDN = o.getString(ADInterface::DN, "");
    if (!MapSetManager::canServeToClients(name) && !mustCacheThisMap(name)) {
      NIS_LOG(INFO, kSource, "Ignoring map '%s' from server %s (as configured)",
              Esc(name).c_str(), m_server.c_str());
    } else if (MapSetManager::neverDownloadMapFromAD(name)) {
      NIS_LOG(DEBUG, kSource, "Ignoring map '%s' from server %s: disallowed map",
              Esc(name).c_str(), m_server.c_str());
    } else if (known.hasKey(name) && dns[name] == objectDN) {
      known[name] = true;
    } else {
      NIS_LOG(DEBUG, kSource, "New map '%s' discovered on server %s",
              Esc(name).c_str(), m_server.c_str());
      newMaps.push_back(NewMap{name, o.dn(), o.getString(ADInterface::ZONE_DN, "")});
    }
  }
  std::list<std::string> toDelete;
  for (const auto& k : known) {
    if (!k.second) toDelete.push_back(k.first);
  }
  torvic::ADObject usn = directory.getCurrentHighUSN(directory.getDomainDN(m_server));
  checkServer(usn);
  const Int64 highUSN = ParseUSN(usn.getString(ADInterface::HIGHEST_COMMITTED_USN, ""));
  adjustMaps(newMaps, toDelete, highUSN, rebuild, refresh);
}

void MapSet::adjustMaps(const std::list<NewMap>& newMaps, const std::list<std::string>& toDelete,
                        Int64 highUSN, bool rebuild, bool refresh) {
  torvic::Lock l(m_adMapsProtect);
  for (const std::string& name : toDelete) {
    NIS_LOG(DEBUG, kSource, "Deleting map '%s'. No longer on server %s", Esc(name).c_str(),
            m_server.c_str());
    deleteADMap(name);
  }
  const int64_t now = static_cast<int64_t>(zolt::Now());
  std::vector<std::shared_ptr<ADNisMap>> existing;
  for (auto& m : m_adMaps) existing.push_back(m.second);
  for (auto& m : existing) {
    try {
      if (rebuild) {
        m->rebuild(highUSN);
      } else if (refresh || m->getNextUpdateTime() < now) {
        m->update(highUSN);
      }
    } catch (FileSystemError& e) {
      NIS_LOG(WARN, kSource, "Failed to update map '%s' (disk space low?): %s. Skipping",
              Esc(m->getName()).c_str(), e.what());
    }
  }
  auto makeAndInstall = [&](const NewMap& n, const char* line) {
    std::shared_ptr<ADNisMap> map;
    try {
      map = makeADNisMap(n.name, n.dn, n.zoneDN);
      map->initialize(highUSN);
      NIS_LOG(DEBUG, kSource, line, Esc(n.name).c_str(), m_server.c_str());
      install(map);
    } catch (FileSystemError& e) {
      if (map) map->deleteOnClose();
      NIS_LOG(WARN, kSource, "Failed to initialize map '%s' (disk space low?): %s",
              Esc(n.name).c_str(), e.what());
      throw;
    } catch (...) {
      if (map) map->deleteOnClose();
      throw;
    }
  };
  for (const NewMap& n : newMaps) {
    if (m_wellKnownMaps.hasKey(n.name)) {
      makeAndInstall(n, "Installing new well known map '%s', server %s");
    }
  }
  for (const NewMap& n : newMaps) {
    if (MapSetManager::neverDownloadMapFromAD(n.name)) continue;
    {
      torvic::Lock nl(m_nisMapsProtect);
      if (m_nisMaps.hasKey(n.name)) continue;
    }
    // A directory map of that name (a well-known map made above, or one
    // installed but not served) would keep the first and leave the new
    // one's cache file behind.
    if (findADMap(n.name)) continue;
    makeAndInstall(n, "Installing new map '%s', server %s");
  }
}

void MapSet::reconfigure() {
  std::vector<std::string> served;
  {
    torvic::Lock l(m_nisMapsProtect);
    for (const auto& e : m_nisMaps) {
      if (!MapSetManager::canServeToClients(e.first)) served.push_back(e.first);
    }
  }
  for (const std::string& s : served) deleteNisMap(s);
  std::vector<std::string> excluded;
  {
    torvic::Lock l(m_adMapsProtect);
    for (const auto& m : m_adMaps) {
      if (!MapSetManager::canServeToClients(m.first) && !mustCacheThisMap(m.first)) {
        excluded.push_back(m.first);
      }
    }
  }
  for (const std::string& name : excluded) {
    NIS_LOG(DEBUG, kSource, "Deleting map '%s', server %s. Excluded by configuration.",
            Esc(name).c_str(), m_server.c_str());
    deleteADMap(name);
  }
  torvic::Lock l(m_adMapsProtect);
  ADNisMap::resetDefaultUpdateInterval();
  std::vector<std::shared_ptr<ADNisMap>> maps;
  for (auto& m : m_adMaps) maps.push_back(m.second);
  for (auto& m : maps) {
    m->reconfigure();
    install(m);
  }
}

}  // namespace nis
