#include "daemons/ypbridged/maps/GlobalMapSet.h"

#include <list>

#include "daemons/ypbridged/maps/GroupMap.h"
#include "daemons/ypbridged/maps/IntrinsicLoad.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/maps/PasswdMap.h"
#include "daemons/ypbridged/store/IntrinsicADNisMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"

namespace nis {

namespace {

const char kSource[] = "GlobalMapSet";

// Whether an intrinsic map is wanted: served itself, needed by a map of the
// set, or needed for a derived form that may be served. The last holds
// before the map exists, so a set with only "passwd.byname" permitted still
// makes passwd.
bool Wanted(const GlobalMapSet& set, const std::string& name) {
  if (MapSetManager::canServeToClients(name) || set.mustCacheThisMap(name)) return true;
  return IntrinsicMustCache(name, PasswdMap::PASSWD_MAP_NAME, PasswdMap::PASSWD_BY_UID_MAP_NAME,
                            PasswdMap::PASSWD_BY_NAME_MAP_NAME) ||
         IntrinsicMustCache(name, GroupMap::GROUP_MAP_NAME, GroupMap::GROUP_BY_GID_MAP_NAME,
                            GroupMap::GROUP_BY_NAME_MAP_NAME);
}

}  // namespace

const char GlobalMapSet::GLOBAL_NAME[] = ".GLOBAL";

GlobalMapSet::GlobalMapSet(const std::string& domain) : MapSet(domain, GLOBAL_NAME) {}

std::shared_ptr<ADNisMap> GlobalMapSet::makeADNisMap(std::shared_ptr<NisCache> cache) {
  if (cache->getMapName() == "passwd") return std::make_shared<PasswdMap>(cache);
  if (cache->getMapName() == "group") return std::make_shared<GroupMap>(cache);
  return nullptr;
}

std::shared_ptr<ADNisMap> GlobalMapSet::makeADNisMap(const std::string& name,
                                                     const std::string& dn,
                                                     const std::string& zoneDN) {
  return makeOnNewCache(name, dn, zoneDN, GLOBAL_NAME);
}

void GlobalMapSet::update(bool rebuild, bool refresh) {
  torvic::Lock l(m_adMapsProtect);
  map<std::string, bool> known;
  for (const auto& m : m_adMaps) known[m.first] = false;
  std::list<NewMap> newMaps;
  for (const std::string& name : IntrinsicADNisMap::getIntrinsicNames()) {
    if (!Wanted(*this, name)) {
      NIS_LOG(INFO, kSource, "Ignoring map '%s' (as configured)", name.c_str());
    } else if (known.hasKey(name)) {
      known[name] = true;
    } else {
      NIS_LOG(DEBUG, kSource, "New map '%s' scheduled for creation", name.c_str());
      newMaps.push_back(NewMap{name, "", GLOBAL_NAME});
    }
  }
  std::list<std::string> toDelete;
  for (const auto& k : known) {
    if (!k.second) toDelete.push_back(k.first);
  }
  adjustMaps(newMaps, toDelete, Int64(1), rebuild, refresh);
}

}  // namespace nis
