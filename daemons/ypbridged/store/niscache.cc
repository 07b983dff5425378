#include "daemons/ypbridged/store/niscache.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace nis {

namespace {

const char kSource[] = "niscache";

std::string MetaKey(const char* name) { return MakeInternalKey(name, RESERVED_LAYER); }

}  // namespace

std::string MakeInternalKey(std::string key, unsigned char layer) {
  if (layer != 0) {
    std::string k;
    k.reserve(HEADER_LENGTH + key.size());
    k += static_cast<char>(layer);
    k += static_cast<char>(HEADER_SEPARATOR);
    k += key;
    return k;
  }
  if (key.size() >= HEADER_LENGTH && key[HEADER_SEPARATOR_INDEX] == HEADER_SEPARATOR)
    return std::string(HEADER_LENGTH, '\0') + key;
  return key;
}

unsigned char GetLayer(const char* data, size_t length) {
  if (length >= HEADER_LENGTH && data[HEADER_SEPARATOR_INDEX] == HEADER_SEPARATOR)
    return static_cast<unsigned char>(data[0]);
  return 0;
}

std::string StripLayer(const char* data, size_t length) {
  if (length >= HEADER_LENGTH && data[HEADER_SEPARATOR_INDEX] == HEADER_SEPARATOR)
    return std::string(data + HEADER_LENGTH, length - HEADER_LENGTH);
  return std::string(data, length);
}

std::string FileNamePart(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string MakeCacheFilename(const std::string& domain, const std::string& mapName,
                              const std::string& server, int n) {
  const std::string base =
      FileNamePart(domain) + ":" + FileNamePart(mapName) + ":" + FileNamePart(server);
  for (;; ++n) {
    std::string name = base + (n > 0 ? "." + std::to_string(n) : std::string()) + MAP_SUFFIX;
    if (access(name.c_str(), F_OK) != 0) return name;
  }
}

// Metadata records: raw bytes of the value.
template <class T>
void NisCache::put(const torvic::DBThing& key, const T& value) {
  putDB(key, torvic::DBThing(sizeof value, &value));
}
template <>
void NisCache::put<std::string>(const torvic::DBThing& key, const std::string& value) {
  putDB(key, torvic::DBThing(value));
}
template <>
void NisCache::put<Int64>(const torvic::DBThing& key, const Int64& value) {
  putDB(key, torvic::DBThing(8, value.value()));
}

template <class T>
void NisCache::get(const torvic::DBThing& key, T& value) const {
  torvic::DBItem item = getDB(key);
  value = T();
  if (!!item && item.getLength() == sizeof value) memcpy(&value, item.getData(), sizeof value);
}
template <>
void NisCache::get<std::string>(const torvic::DBThing& key, std::string& value) const {
  value = getDB(key).str();
}
template <>
void NisCache::get<Int64>(const torvic::DBThing& key, Int64& value) const {
  torvic::DBItem item = getDB(key);
  value = Int64();
  if (!!item && item.getLength() == 8)
    value = Int64(reinterpret_cast<const unsigned char*>(item.getData()));
}

template void NisCache::put<int>(const torvic::DBThing&, const int&);
template void NisCache::put<unsigned int>(const torvic::DBThing&, const unsigned int&);
template void NisCache::put<long>(const torvic::DBThing&, const long&);
template void NisCache::put<unsigned long>(const torvic::DBThing&, const unsigned long&);
template void NisCache::get<int>(const torvic::DBThing&, int&) const;
template void NisCache::get<unsigned int>(const torvic::DBThing&, unsigned int&) const;
template void NisCache::get<long>(const torvic::DBThing&, long&) const;
template void NisCache::get<unsigned long>(const torvic::DBThing&, unsigned long&) const;

void NisCache::putMeta(const char* name, const std::string& value) {
  const std::string k = MetaKey(name);
  put(torvic::DBThing(k), value);
}

NisCache::NisCache(const std::string& domain, const std::string& mapName,
                   const std::string& server, const std::string& zoneHierarchy,
                   const std::string& targetZone, const std::string& mapDN, bool complete)
    : filename_(MakeCacheFilename(domain, mapName, server, 0)) {
  try {
    // The store removes a file it made when it cannot finish opening it; a
    // file of that name made by someone else in the meantime is refused and
    // left alone.
    store_.open(filename_, torvic::DB_RECORDS_CREATE, 0600);
  } catch (const TORVICException& e) {
    NIS_LOG(WARN, kSource, "Creating map cache '%s': %s", filename_.c_str(), e.what());
    NIS_THROW(DatabaseError, "Failed to open NisCache", filename_);
  }
  {
    Batch b(*this);
    putMeta(DOMAIN_KEY, domain);
    putMeta(MAP_NAME_KEY, mapName);
    putMeta(SERVER_KEY, server);
    putMeta(ZONE_HIERARCHY, zoneHierarchy);
    putMeta(TARGET_ZONES, targetZone);
    putMeta(MAP_DN_KEY, mapDN);
    if (complete) finishCreation();
    b.commit();
  }
  domain_ = domain;
  mapName_ = mapName;
  server_ = server;
  zoneHierarchy_ = zoneHierarchy;
  targetZone_ = targetZone;
  mapDN_ = mapDN;
}

void NisCache::finishCreation() {
  const std::string k = MetaKey(VERSION_KEY);
  put(torvic::DBThing(k), FORMAT_VERSION);
}

NisCache::NisCache(const std::string& filename) : filename_(filename) {
  try {
    store_.open(filename_, torvic::DB_RECORDS_UPDATE, 0600);
    std::shared_ptr<torvic::DBIterator> it = store_.getIterator();
    if (!it->hasNext()) NIS_THROW(DatabaseError, "Attempt to load empty database", filename_);
    // Reads every record once, so a damaged file fails here and not later.
    while (it->hasNext()) it->next();
  } catch (const TORVICException& e) {
    NIS_LOG(DEBUG, kSource, "Opening map cache '%s': %s", filename_.c_str(), e.what());
    NIS_THROW(BadCacheFileError, "Failed to open NisCache", filename_);
  } catch (...) {
    NIS_THROW(BadCacheFileError, "NisCache is not intact", filename_);
  }
  const std::string vk = MetaKey(VERSION_KEY);
  torvic::DBItem version = getDB(torvic::DBThing(vk));
  if (!version || version.getLength() == 0)
    NIS_THROW(BadCacheFileError, "Cache file version is too old", filename_);
  if (version.getLength() != sizeof(int32_t))
    NIS_THROW(BadCacheFileError, "Cache file version unreadable", filename_);
  int32_t v;
  memcpy(&v, version.getData(), sizeof v);
  if (v != FORMAT_VERSION) NIS_THROW(BadCacheFileError, "Incorrect version", filename_);
  try {
    struct {
      const char* name;
      std::string* member;
    } strings[] = {{DOMAIN_KEY, &domain_},         {MAP_NAME_KEY, &mapName_},
                   {SERVER_KEY, &server_},         {ZONE_HIERARCHY, &zoneHierarchy_},
                   {TARGET_ZONES, &targetZone_},   {MAP_DN_KEY, &mapDN_}};
    for (const auto& s : strings) {
      const std::string k = MetaKey(s.name);
      get(torvic::DBThing(k), *s.member);
    }
    long t = 0;
    std::string k = MetaKey(LAST_CURRENT_TIME_KEY);
    get(torvic::DBThing(k), t);
    lastCurrentTime_ = t;
    k = MetaKey(LAST_UPDATE_TIME_KEY);
    get(torvic::DBThing(k), t);
    lastUpdateTime_ = t;
    unsigned long order = 0;
    k = MetaKey(ORDER_KEY);
    get(torvic::DBThing(k), order);
    order_ = order;
    k = MetaKey(USN_KEY);
    get(torvic::DBThing(k), highUSN_);
  } catch (...) {
    NIS_THROW(BadCacheFileError, "Meta-data missing or corrupt", filename_);
  }
}

NisCache::~NisCache() {
  try {
    store_.close();
  } catch (const TORVICException& e) {
    NIS_LOG(WARN, kSource, "Closing map cache '%s' for server %s: %s", filename_.c_str(),
            server_.c_str(), e.what());
  }
  if (deleteOnClose_) {
    NIS_LOG(TRACE, kSource, "Destructing map cache '%s' for server %s", filename_.c_str(),
            server_.c_str());
    try {
      store_.destroy();
    } catch (const TORVICException& e) {
      NIS_LOG(WARN, kSource, "Destroying map cache '%s' for server %s: %s", filename_.c_str(),
              server_.c_str(), e.what());
    }
  }
}

bool NisCache::IsCacheFile(const std::string& filename) {
  const size_t n = strlen(MAP_SUFFIX);
  return filename.size() > n && filename.compare(filename.size() - n, n, MAP_SUFFIX) == 0 &&
         access(filename.c_str(), F_OK) == 0;
}

void NisCache::putDB(const torvic::DBThing& key, const torvic::DBThing& value) {
  try {
    store_.store(key, value, true);
  } catch (const TORVICException&) {
    NIS_THROW(DatabaseError, "storing to", filename_);
  }
}

torvic::DBItem NisCache::getDB(const torvic::DBThing& key) const {
  try {
    return store_.fetch(key);
  } catch (...) {
    NIS_THROW(DatabaseError, "fetching from", filename_);
  }
}

void NisCache::setLastCurrentTime(int64_t t) {
  torvic::Lock l(store_.mutex());
  const std::string k = MetaKey(LAST_CURRENT_TIME_KEY);
  long v = t;
  put(torvic::DBThing(k), v);
  lastCurrentTime_ = t;
}

void NisCache::setLastUpdateTime(int64_t t) {
  if (t == 0) t = zolt::Now();
  torvic::Lock l(store_.mutex());
  const std::string k = MetaKey(LAST_UPDATE_TIME_KEY);
  long v = t;
  put(torvic::DBThing(k), v);
  lastUpdateTime_ = t;
}

void NisCache::setOrder(uint32_t order) {
  torvic::Lock l(store_.mutex());
  const std::string k = MetaKey(ORDER_KEY);
  unsigned long v = order;
  put(torvic::DBThing(k), v);
  order_ = v;
}

void NisCache::setHighUSN(const Int64& usn) {
  torvic::Lock l(store_.mutex());
  const std::string k = MetaKey(USN_KEY);
  put(torvic::DBThing(k), usn);
  highUSN_ = usn;
}

void NisCache::incOrder() {
  unsigned long v = order_ + 1;
  const std::string k = MetaKey(ORDER_KEY);
  put(torvic::DBThing(k), v);
  order_ = v;
}

bool NisCache::frontGet(const std::string& k, std::string* value) const {
  std::shared_lock<std::shared_mutex> g(frontLock_);
  auto it = front_.find(k);
  if (it == front_.end()) return false;
  *value = it->second;
  return true;
}

void NisCache::frontKeep(const std::string& k, const std::string& value,
                         uint64_t generation) const {
  std::unique_lock<std::shared_mutex> g(frontLock_);
  if (generation != generation_.load()) return;
  if (front_.size() >= kFrontMax) front_.clear();
  front_.emplace(k, value);
}

void NisCache::frontWrote(const std::string& k, const std::string* value) {
  std::unique_lock<std::shared_mutex> g(frontLock_);
  ++generation_;
  if (value == nullptr) {
    front_.erase(k);
  } else {
    if (front_.size() >= kFrontMax) front_.clear();
    front_[k] = *value;
  }
}

MapEntry NisCache::get(const std::string& key, unsigned char layer) const {
  // A plain layer-0 key is its own internal key.
  const bool plain = layer == 0 && !(key.size() >= HEADER_LENGTH &&
                                     key[HEADER_SEPARATOR_INDEX] == HEADER_SEPARATOR);
  const std::string internal = plain ? std::string() : MakeInternalKey(key, layer);
  const std::string& k = plain ? key : internal;
  std::string value;
  if (frontGet(k, &value)) return MapEntry(key, std::move(value));
  const uint64_t generation = generation_.load();
  torvic::DBItem v = getDB(torvic::DBThing(k));
  if (!v) return MapEntry::NOT_FOUND;
  value = v.str();
  frontKeep(k, value, generation);
  return MapEntry(key, std::move(value));
}

void NisCache::put(const std::string& key, const std::string& value, unsigned char layer) {
  const std::string k = MakeInternalKey(key, layer);
  torvic::Lock l(store_.mutex());
  try {
    putDB(torvic::DBThing(k), torvic::DBThing(value));
  } catch (...) {
    frontWrote(k, nullptr);
    throw;
  }
  frontWrote(k, &value);
  incOrder();
}

void NisCache::remove(const std::string& key, unsigned char layer) {
  const std::string k = MakeInternalKey(key, layer);
  torvic::Lock l(store_.mutex());
  try {
    store_.remove(torvic::DBThing(k));
  } catch (const TORVICException&) {
    frontWrote(k, nullptr);
    NIS_THROW(DatabaseError, "remove from", filename_);
  }
  frontWrote(k, nullptr);
  incOrder();
}

MapEntry NisCache::scan(std::string from, bool inclusive, unsigned char layer,
                        const char* what) const {
  torvic::Lock l(store_.mutex());
  torvic::DBItem k, v;
  for (;;) {
    bool found;
    try {
      found = store_.seek(torvic::DBThing(from), inclusive, &k, &v);
    } catch (const TORVICException&) {
      NIS_THROW(DatabaseError, what, filename_);
    }
    if (!found) return MapEntry::NOT_FOUND;
    const unsigned char kl = GetLayer(k.getData(), static_cast<size_t>(k.getLength()));
    if (kl == layer) return MapEntry(StripLayer(k.getData(), k.getLength()), v.str());
    // Layer L != 0 is one range: past its end there is nothing more of it.
    if (layer != 0) return MapEntry::NOT_FOUND;
    // Layer 0 around another layer's range: skip the range as a whole.
    from.assign(1, static_cast<char>(kl));
    from += '\x01';
    inclusive = true;
  }
}

MapEntry NisCache::getFirst(unsigned char layer) const {
  std::string from;
  if (layer != 0) {
    from += static_cast<char>(layer);
    from += static_cast<char>(HEADER_SEPARATOR);
  }
  return scan(from, true, layer, "getFirst or getNext from");
}

MapEntry NisCache::getNext(const std::string& key, unsigned char layer) const {
  return scan(MakeInternalKey(key, layer), false, layer, "getNext from");
}

NisCache::Batch::Batch(NisCache& cache) : cache_(cache), open_(false) {
  try {
    cache_.store_.beginBatch();
    open_ = true;
  } catch (const TORVICException&) {
    NIS_THROW(DatabaseError, "storing to", cache_.filename_);
  }
}

void NisCache::Batch::commit() {
  if (!open_) return;
  open_ = false;
  try {
    cache_.store_.commitBatch();
  } catch (const TORVICException&) {
    NIS_THROW(DatabaseError, "storing to", cache_.filename_);
  }
}

NisCache::Batch::~Batch() {
  if (!open_) return;
  open_ = false;
  try {
    cache_.store_.commitBatch();
  } catch (const TORVICException& e) {
    NIS_LOG(WARN, kSource, "Committing map cache '%s': %s", cache_.filename_.c_str(), e.what());
  }
}

}  // namespace nis
