#include "daemons/ypbridged/store/ADNisMap.h"

#include <time.h>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "zolt/clock.h"

namespace nis {

namespace {

const char kSource[] = "ADNisMap";

// A time setting in seconds; a negative one is refused with a WARN.
int ReadInterval(const std::string& key, int def) {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  long v = config ? config->getTime(key, 's', static_cast<unsigned int>(def)) : def;
  // The settings reader takes a negative time for a bad one and gives the
  // default; it is refused here with its own message.
  if (config) {
    const std::string raw = config->getProperty(key);
    const size_t first = raw.find_first_not_of(" \t");
    if (first != std::string::npos && raw[first] == '-') v = -1;
  }
  NIS_LOG(DEBUG, kSource, "ADNisMap: %s=%d seconds", key.c_str(), static_cast<int>(v));
  if (v < 0) {
    NIS_LOG(WARN, kSource, "Negative value for property %s not allowed. Using %d seconds",
            key.c_str(), def);
    return def;
  }
  return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

}  // namespace

std::atomic<int> ADNisMap::defaultUpdateInterval{-1};

ADNisMap::ADNisMap(std::shared_ptr<NisCache>& cache) : cache_(cache) { reconfigure(); }

ADNisMap::~ADNisMap() {
  if (getDeleteOnClose() && cache_) cache_->deleteOnClose();
}

std::string ADNisMap::match(const std::string& key) const {
  ReaderLock l(lock_);
  MapEntry e = cache()->get(key, 0);
  if (!e.isValid()) NIS_THROW(UnknownKeyError, key);
  return e.getValue();
}

MapEntry ADNisMap::getFirst() const {
  ReaderLock l(lock_);
  return cache()->getFirst(0);
}

MapEntry ADNisMap::getNext(const std::string& key) const {
  ReaderLock l(lock_);
  return cache()->getNext(key, 0);
}

MapEntry ADNisMap::cacheGet(const std::string& key, unsigned char layer) const {
  MapEntry e = cache()->get(key, layer);
  if (!e.isValid()) NIS_THROW(UnknownKeyError, key);
  return e;
}

void ADNisMap::cachePut(const std::string& key, const std::string& value, unsigned char layer) {
  if (key.empty()) NIS_THROW(DatabaseError, "empty key from: " + value);
  cache()->put(key, value, layer);
}

void ADNisMap::cacheRemove(const std::string& key, unsigned char layer) {
  cache()->remove(key, layer);
}

MapEntry ADNisMap::cacheGetFirst(unsigned char layer) const { return cache()->getFirst(layer); }

MapEntry ADNisMap::cacheGetNext(const std::string& key, unsigned char layer) const {
  return cache()->getNext(key, layer);
}

void ADNisMap::setNextUpdateTime() {
  const int32_t interval = updateInterval_;
  nextUpdateTime_ = interval != 0 ? static_cast<int64_t>(zolt::Now()) + interval : NEVER;
}

void ADNisMap::setCache(std::shared_ptr<NisCache>& cache) {
  std::shared_ptr<NisCache> old = this->cache();
  if (old) old->deleteOnClose();
  std::atomic_store(&cache_, cache);
}

void ADNisMap::reconfigure() {
  if (defaultUpdateInterval < 0)
    defaultUpdateInterval = ReadInterval(PROP_UPDATE_INTERVAL, DEFAULT_UPDATE_INTERVAL);
  const std::string own = std::string(PROP_UPDATE_INTERVAL) + "." + getName();
  updateInterval_ = ReadInterval(own, defaultUpdateInterval);
  setNextUpdateTime();
}

}  // namespace nis
