#include "daemons/ypbridged/maps/ExplicitADNisMap.h"

#include <algorithm>
#include <vector>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/reader_writer_lock.h"
#include "platform/libmirx/util.h"
#include "ulmo/ad_guid.h"
#include "ulmo/torvic_dn.h"

namespace nis {

namespace {

const char kSource[] = "ExplicitADNisMap";
const char kFromOtherServer[] = "Data is from different server";

std::string Shown(const std::string& text) { return torvic::EscapeSpecialChars(text); }

// The GUID bytes as text, for messages.
std::string GuidText(const std::string& guid) {
  if (guid.size() != 16) return Shown(guid);
  return torvic::Guid(reinterpret_cast<const unsigned char*>(guid.data())).toString();
}

std::string GuidOf(const torvic::ADObject& object) {
  return std::string(reinterpret_cast<const char*>(object.guid().value()), 16);
}

// Throws the server-mismatch exception when `found` is not `server`.
void CheckServer(const std::string& found, const std::string& server) {
  if (found != server) NIS_THROW(ServerMismatchError, kFromOtherServer, found);
}

// "\t\r\n "-separated words, empty ones dropped.
std::vector<std::string> Words(const std::string& record) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find_first_of("\t\r\n ", at);
    if (end == std::string::npos) end = record.size();
    if (end > at) out.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string GetValue(const torvic::ADObject& object, const std::string& attribute) {
  if (object.isNull() || !object.attributeExists(attribute, false)) return std::string();
  return object.getString(attribute, "");
}

bool isDeletedEntry(const torvic::ADObject& object) {
  const std::string cn = GetValue(object, ADInterface::ENTRY_DEL_FLAG);
  return !cn.empty() && cn[0] == '\x01';
}

ExplicitADNisMap::ExplicitADNisMap(std::shared_ptr<NisCache>& cache) : ADNisMap(cache) {}

ExplicitADNisMap::~ExplicitADNisMap() = default;

int ExplicitADNisMap::numMapsServed() const {
  return m_servedNames.empty() ? 1 : static_cast<int>(m_servedNames.size());
}

std::shared_ptr<std::list<std::string>> ExplicitADNisMap::nth_key(const std::string& key,
                                                                  std::string& record,
                                                                  int n) const {
  auto keys = std::make_shared<std::list<std::string>>();
  if (m_servedNames.empty() || n >= 2) {
    keys->push_back(key);
    return keys;
  }
  std::vector<std::string> words = Words(record);
  if (n == 0) {
    if (words.size() >= 2) keys->push_back(words[1]);
    return keys;
  }
  if (!words.empty()) keys->push_back(words[0]);
  for (size_t i = 2; i < words.size() && words[i][0] != '#'; ++i) keys->push_back(words[i]);
  return keys;
}

bool ExplicitADNisMap::formKeys(
    const std::string& key, const std::string& record, const std::string& guid,
    std::string* primary,
    std::list<std::pair<unsigned char, std::pair<std::string, std::string>>>* puts) {
  std::string copy = record;
  std::shared_ptr<std::list<std::string>> first = nth_key(key, copy, 0);
  *primary = first->empty() ? key : first->front();
  bool empty = primary->empty();
  for (int r = 0; r < numMapsServed() && !empty; ++r) {
    std::string value = record;
    std::shared_ptr<std::list<std::string>> keys = nth_key(*primary, value, r);
    for (const std::string& k : *keys) {
      if (k.empty()) empty = true;
      puts->push_back({layerOf(r), {k, value}});
    }
  }
  if (!empty) return true;
  NIS_LOG(WARN, kSource, "Skipping entry with an empty key in map '%s', GUID %s: '%s'",
          getName().c_str(), GuidText(guid).c_str(), Shown(record).c_str());
  try {
    cacheRemove(guid, GUID_LAYER);
  } catch (const UnknownKeyError&) {
  }
  return false;
}

void ExplicitADNisMap::addToCache(const std::string& key, const std::string& record,
                                  const std::string& guid) {
  std::string primary;
  std::list<std::pair<unsigned char, std::pair<std::string, std::string>>> puts;
  try {
    if (!formKeys(key, record, guid, &primary, &puts)) return;
  } catch (BadRecordError& e) {
    NIS_LOG(WARN, kSource, "Error when parsing record '%s'", Shown(e.msg()).c_str());
    return;
  }
  cachePut(guid, primary, GUID_LAYER);
  for (const auto& p : puts) cachePut(p.second.first, p.second.second, p.first);
}

void ExplicitADNisMap::deleteFromCache(const std::string& guid) {
  try {
    const std::string primary = cacheGet(guid, GUID_LAYER).getValue();
    NIS_LOG(DEBUG, kSource, "%s - %s", getName().c_str(), Shown(primary).c_str());
    const std::string stored = cacheGet(primary, 0).getValue();
    for (int r = 0; r < numMapsServed(); ++r) {
      std::string copy = stored;
      std::shared_ptr<std::list<std::string>> keys = nth_key(primary, copy, r);
      for (const std::string& k : *keys) {
        if (!k.empty()) cacheRemove(k, layerOf(r));
      }
    }
    cacheRemove(guid, GUID_LAYER);
  } catch (const UnknownKeyError&) {
  }
}

int ExplicitADNisMap::hasDuplicateEntry(const std::string& key, const std::string& record) {
  for (int r = 0; r < numMapsServed(); ++r) {
    std::string copy = record;
    std::shared_ptr<std::list<std::string>> keys = nth_key(key, copy, r);
    for (const std::string& k : *keys) {
      if (k.empty()) continue;
      try {
        cacheGet(k, layerOf(r));
        return layerOf(r);
      } catch (const UnknownKeyError&) {
      }
    }
  }
  return -1;
}

bool ExplicitADNisMap::updateCache(const std::string& key, const std::string& record,
                                   const std::string& guid, bool deleted) {
  if (deleted) {
    deleteFromCache(guid);
    return true;
  }
  try {
    cacheGet(guid, GUID_LAYER);
    deleteFromCache(guid);
  } catch (const UnknownKeyError&) {
  }
  NIS_LOG(DEBUG, kSource, "%s + %s: %s", getName().c_str(), Shown(key).c_str(),
          Shown(record).c_str());
  try {
    int layer = hasDuplicateEntry(key, record);
    if (layer >= 0) {
      NIS_LOG(DEBUG, kSource, "meet duplicate %s: %s in layer %i", Shown(key).c_str(),
              Shown(record).c_str(), layer);
      return false;
    }
    addToCache(key, record, guid);
  } catch (BadRecordError& e) {
    NIS_LOG(WARN, kSource, "Error when parsing record '%s'", Shown(e.msg()).c_str());
  }
  return true;
}

void ExplicitADNisMap::initialize(Int64 highestUSN) {
  WriterLock lock(getReaderWriterLock());
  setNextUpdateTime();
  const std::string server = getServer();
  int count = 0;
  NIS_LOG(DEBUG, kSource, "Beginning initial load for map '%s', server %s", getName().c_str(),
          server.c_str());
  std::shared_ptr<torvic::PagedSearchHandle> search =
      requireADInterface().getMapEntries(getMapDN(), Int64(0LL), highestUSN);
  for (torvic::ADObject o = search->getNext(); !o.isNull(); o = search->getNext()) {
    if (isDeletedEntry(o)) continue;
    CheckServer(GetValue(o, ADInterface::SERVER_NAME), server);
    addToCache(GetValue(o, ADInterface::ENTRY_KEY), GetValue(o, ADInterface::ENTRY_VALUE),
               GuidOf(o));
    ++count;
  }
  setHighUSN(highestUSN);
  setLastUpdateTime();
  NIS_LOG(DEBUG, kSource, "Initial load complete for map '%s', server %s. %d new records",
          getName().c_str(), server.c_str(), count);
}

void ExplicitADNisMap::update(Int64 highestUSN) {
  setNextUpdateTime();
  const Int64 stored = getHighUSN();
  const std::string server = getServer();
  if (!(stored < highestUSN)) {
    NIS_LOG(DEBUG, kSource,
            "Skipping update for map '%s', server %s: no AD records have changed",
            getName().c_str(), server.c_str());
    return;
  }
  NIS_LOG(DEBUG, kSource, "Beginning update for map '%s', server %s", getName().c_str(),
          server.c_str());
  struct Held {
    std::string key, record, guid;
  };
  std::vector<Held> held;
  int count = 0;
  std::shared_ptr<torvic::PagedSearchHandle> search =
      requireADInterface().getMapEntries(getMapDN(), stored, highestUSN);
  for (torvic::ADObject o = search->getNext(); !o.isNull(); o = search->getNext()) {
    CheckServer(GetValue(o, ADInterface::SERVER_NAME), server);
    Held h{GetValue(o, ADInterface::ENTRY_KEY), GetValue(o, ADInterface::ENTRY_VALUE), GuidOf(o)};
    bool applied;
    {
      WriterLock lock(getReaderWriterLock());
      applied = updateCache(h.key, h.record, h.guid, isDeletedEntry(o));
    }
    ++count;
    if (!applied) held.push_back(h);
  }
  for (const Held& h : held) {
    WriterLock lock(getReaderWriterLock());
    try {
      int layer = hasDuplicateEntry(h.key, h.record);
      if (layer >= 0) {
        NIS_LOG(DEBUG, kSource, "%s: %s is still duplicate in layer %i", Shown(h.key).c_str(),
                Shown(h.record).c_str(), layer);
      }
    } catch (BadRecordError& e) {
      NIS_LOG(WARN, kSource, "Error when parsing record '%s'", Shown(e.msg()).c_str());
    }
    addToCache(h.key, h.record, h.guid);
  }
  torvic::ADObject root =
      requireADInterface().getCurrentHighUSN(torvic::DN::domainFromDn(getMapDN()));
  CheckServer(GetValue(root, ADInterface::SERVER_NAME), server);
  setHighUSN(highestUSN);
  setLastUpdateTime();
  NIS_LOG(DEBUG, kSource, "Update complete for map '%s', server %s. %d records updated",
          getName().c_str(), server.c_str(), count);
}

void ExplicitADNisMap::rebuild(Int64 highestUSN) {
  NIS_LOG(DEBUG, kSource, "Beginning rebuild for map '%s', server %s", getName().c_str(),
          getServer().c_str());
  setHighUSN(Int64(0LL));
  NIS_LOG(DEBUG, kSource, "%s", "Set the highest USN of the map to 0");
  update(highestUSN);
  NIS_LOG(DEBUG, kSource, "Rebuild complete for map '%s', server %s.", getName().c_str(),
          getServer().c_str());
}

std::list<std::shared_ptr<NisMap>> ExplicitADNisMap::getDerivedMaps() {
  std::list<std::shared_ptr<NisMap>> out;
  if (m_servedNames.empty()) return out;
  std::shared_ptr<ADNisMap> self = std::static_pointer_cast<ADNisMap>(shared_from_this());
  int r = 0;
  for (const std::string& name : m_servedNames) {
    if (MapSetManager::canServeToClients(name))
      out.push_back(std::make_shared<DerivedMap>(name, self, layerOf(r)));
    ++r;
  }
  return out;
}

bool ExplicitADNisMap::mustCacheThisMap(const std::string& mapName) const {
  if (mapName != getName()) return false;
  return m_servedNames.empty() ||
         std::find(m_servedNames.begin(), m_servedNames.end(), mapName) != m_servedNames.end();
}

bool ExplicitADNisMap::neverDownloadMapFromAD(const std::string& mapName) const {
  return std::find(m_servedNames.begin(), m_servedNames.end(), mapName) != m_servedNames.end();
}

}  // namespace nis
