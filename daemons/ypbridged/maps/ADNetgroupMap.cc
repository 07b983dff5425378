#include "daemons/ypbridged/maps/ADNetgroupMap.h"

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/maps/NetgroupParser.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/reader_writer_lock.h"
#include "platform/libmirx/util.h"

namespace nis {

const char ADNetgroupMap::NETGROUP_MAP_NAME[] = "netgroup";
const char ADNetgroupMap::NETGROUP_BY_HOST_MAP_NAME[] = "netgroup.byhost";
const char ADNetgroupMap::NETGROUP_BY_USER_MAP_NAME[] = "netgroup.byuser";

namespace {

const char kSource[] = "ADNetgroupMap";

bool TraceOn() {
  torvic::LoggerPtr lg = torvic::getLogger(YPBRIDGED_NETGROUP_LOG_NAME);
  return lg && lg->isLevelEnabled(torvic::Logger::TRACE);
}

std::string Shown(const std::string& s) { return torvic::EscapeSpecialChars(s); }

}  // namespace

ADNetgroupMap::ADNetgroupMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  MapSetManager::addDerivedMap(NETGROUP_BY_HOST_MAP_NAME);
  MapSetManager::addDerivedMap(NETGROUP_BY_USER_MAP_NAME);
}

ADNetgroupMap::~ADNetgroupMap() = default;

bool ADNetgroupMap::mustCacheThisMap(const std::string& mapName) const {
  return mapName == NETGROUP_MAP_NAME &&
         (MapSetManager::canServeToClients(NETGROUP_BY_HOST_MAP_NAME) ||
          MapSetManager::canServeToClients(NETGROUP_BY_USER_MAP_NAME) ||
          MapSetManager::canServeToClients(NETGROUP_MAP_NAME));
}

bool ADNetgroupMap::neverDownloadMapFromAD(const std::string& mapName) const {
  return mapName == NETGROUP_BY_HOST_MAP_NAME || mapName == NETGROUP_BY_USER_MAP_NAME;
}

void ADNetgroupMap::cachePut(const std::string& key, const std::string& value,
                             unsigned char layer) {
  if (layer == 0) derivedPut(key, value);
  ExplicitADNisMap::cachePut(key, value, layer);
}

void ADNetgroupMap::cacheRemove(const std::string& key, unsigned char layer) {
  if (layer == 0) {
    try {
      derivedRemove(key, cacheGet(key, 0).getValue());
    } catch (const UnknownKeyError&) {
      NIS_LOG(DEBUG, kSource, "Received UnknownKey while removing deleted entry '%s'",
              Shown(key).c_str());
    }
  }
  ExplicitADNisMap::cacheRemove(key, layer);
}

void ADNetgroupMap::addToCache(const std::string& key, const std::string& record,
                               const std::string& guid) {
  if (key.empty()) {
    // Skipped like any entry without a key, so the load goes on.
    ExplicitADNisMap::addToCache(key, record, guid);
    return;
  }
  cachePut(key, record, 0);
  cachePut(guid, key, GUID_LAYER);
}

void ADNetgroupMap::derivedPut(const std::string& key, const std::string& record) {
  derived(key, record, true);
}

void ADNetgroupMap::derivedRemove(const std::string& key, const std::string& record) {
  derived(key, record, false);
}

void ADNetgroupMap::derived(const std::string& key, const std::string& record, bool add) {
  if (!byHost_ && !byUser_) return;
  std::list<NetgroupEntry> members;
  ParseNetgroupMembers(record, members, add, key);
  const bool trace = TraceOn();
  const char* verb = add ? "Add to" : "Remove from";
  for (const NetgroupEntry& m : members) {
    if (m.isHostUserDomainTuple()) {
      if (byHost_) {
        if (trace)
          NIS_LOG_TO(YPBRIDGED_NETGROUP_LOG_NAME, TRACE, kSource, "%s byHost: (%s,%s) -> %s", verb,
                     Shown(m.getHost()).c_str(), Shown(m.getDomain()).c_str(), Shown(key).c_str());
        if (add) {
          hosts_.put(key, m.getHost(), m.getDomain());
        } else {
          hosts_.remove(key, m.getHost(), m.getDomain());
        }
      }
      if (byUser_) {
        if (trace)
          NIS_LOG_TO(YPBRIDGED_NETGROUP_LOG_NAME, TRACE, kSource, "%s byUser: (%s,%s) -> %s", verb,
                     Shown(m.getUser()).c_str(), Shown(m.getDomain()).c_str(), Shown(key).c_str());
        if (add) {
          users_.put(key, m.getUser(), m.getDomain());
        } else {
          users_.remove(key, m.getUser(), m.getDomain());
        }
      }
    } else {
      if (trace)
        NIS_LOG_TO(YPBRIDGED_NETGROUP_LOG_NAME, TRACE, kSource, "%s group parents: %s -> %s", verb,
                   Shown(m.getGroup()).c_str(), Shown(key).c_str());
      if (add) {
        parents_.put(key, m.getGroup());
      } else {
        parents_.remove(key, m.getGroup());
      }
    }
  }
}

std::list<std::shared_ptr<NisMap>> ADNetgroupMap::getDerivedMaps() {
  const bool had = byHost_ || byUser_;
  const bool host = MapSetManager::canServeToClients(NETGROUP_BY_HOST_MAP_NAME);
  const bool user = MapSetManager::canServeToClients(NETGROUP_BY_USER_MAP_NAME);
  std::shared_ptr<NisMap> self = shared_from_this();
  if (host && !byHost_)
    byHost_ = std::make_shared<NetgroupBy>(NETGROUP_BY_HOST_MAP_NAME, hosts_, parents_, self,
                                           getDomain(), getServer());
  if (user && !byUser_)
    byUser_ = std::make_shared<NetgroupBy>(NETGROUP_BY_USER_MAP_NAME, users_, parents_, self,
                                           getDomain(), getServer());
  if (!had && (host || user)) {
    for (MapEntry e = getFirst(); e.isValid(); e = getNext(e.getKey()))
      derivedPut(e.getKey(), e.getValue());
  }
  std::list<std::shared_ptr<NisMap>> out;
  if (host) out.push_back(byHost_);
  if (user) out.push_back(byUser_);
  return out;
}

void ADNetgroupMap::derivedMapRemoved(const std::string& mapName) {
  WriterLock lock(getReaderWriterLock());
  if (mapName == NETGROUP_BY_HOST_MAP_NAME) byHost_.reset();
  if (mapName == NETGROUP_BY_USER_MAP_NAME) byUser_.reset();
  if (!byHost_ && !byUser_) {
    hosts_.clear();
    users_.clear();
    parents_.clear();
  }
}

}  // namespace nis
