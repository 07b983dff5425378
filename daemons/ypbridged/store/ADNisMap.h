// The base of every map built from directory data: one map cache
// (NisCache) behind the map interface, layered access to it for the
// subclasses, and the map's own update schedule.
//
// Lookups (match, getFirst, getNext) read layer 0 under the map's read
// lock. Every use of the cache takes a share of the cache handle first, so
// a cache that setCache replaces stays valid until the last call that uses
// it returns.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_ADNISMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_ADNISMAP_H

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/NisMap.h"
#include "daemons/ypbridged/store/niscache.h"
#include "ulmo/int64.h"

namespace nis {

inline constexpr char PROP_UPDATE_INTERVAL[] = "nisd.update.interval";
constexpr int DEFAULT_UPDATE_INTERVAL = 1800;
constexpr int64_t NEVER = INT64_MAX;

class ADNisMap : public NisMap {
 public:
  explicit ADNisMap(std::shared_ptr<NisCache>& cache);
  ~ADNisMap() override;

  std::string getName() const override { return cache()->getMapName(); }
  ReaderWriterLock& getReaderWriterLock() const override { return lock_; }
  std::string match(const std::string& key) const override;
  MapEntry getFirst() const override;
  MapEntry getNext(const std::string& key) const override;
  uint32_t getOrder() const override { return cache()->getOrder(); }
  std::string getDomain() const override { return cache()->getDomain(); }
  std::string getServer() const override { return cache()->getServer(); }

  virtual std::list<std::shared_ptr<NisMap>> getDerivedMaps() { return {}; }
  virtual void derivedMapRemoved(const std::string& /*mapName*/) {}
  virtual bool canServeToClients() const { return true; }
  virtual void setLastCurrentTime(int64_t t) { cache()->setLastCurrentTime(t); }
  virtual int64_t getLastCurrentTime() const { return cache()->getLastCurrentTime(); }
  virtual void initialize(Int64 highestUSN) = 0;
  virtual void update(Int64 highestUSN) = 0;
  virtual void rebuild(Int64 highestUSN) = 0;
  virtual int64_t getLastUpdateTime() const { return cache()->getLastUpdateTime(); }
  virtual void setOrder(uint32_t order) { cache()->setOrder(order); }
  virtual bool mustCacheThisMap(const std::string& /*mapName*/) const { return false; }
  virtual bool neverDownloadMapFromAD(const std::string& /*mapName*/) const { return false; }
  virtual std::string getMapDN() const { return cache()->getMapDN(); }
  virtual std::string getZoneHierarchy() const { return cache()->getZoneHierarchy(); }
  virtual std::string getTargetZone() const { return cache()->getTargetZone(); }
  virtual const char* type_name() const { return "ADNisMap"; }
  virtual int64_t getNextUpdateTime() const { return nextUpdateTime_; }

  // Layered access for the subclasses, without the map lock (they hold it).
  // cacheGet throws UnknownKeyError for an absent key; cachePut refuses an
  // empty key with DatabaseError "empty key from: <value>".
  virtual MapEntry cacheGet(const std::string& key, unsigned char layer) const;
  virtual void cachePut(const std::string& key, const std::string& value, unsigned char layer);
  virtual void cacheRemove(const std::string& key, unsigned char layer);
  virtual MapEntry cacheGetFirst(unsigned char layer) const;
  virtual MapEntry cacheGetNext(const std::string& key, unsigned char layer) const;
  virtual void setHighUSN(const Int64& usn) { cache()->setHighUSN(usn); }
  virtual Int64 getHighUSN() const { return cache()->getHighUSN(); }
  virtual void setLastUpdateTime() { cache()->setLastUpdateTime(0); }
  // Next update one interval from now (never with interval 0).
  virtual void setNextUpdateTime();
  // Marks the present cache delete-on-close and takes `cache` instead.
  virtual void setCache(std::shared_ptr<NisCache>& cache);

  // Reads "nisd.update.interval" (once per reset) and
  // "nisd.update.interval.<map>", and restarts the schedule.
  void reconfigure();
  static void resetDefaultUpdateInterval() { defaultUpdateInterval = -1; }
  int32_t getUpdateInterval() const { return updateInterval_; }

  // -1 until read.
  static std::atomic<int> defaultUpdateInterval;

 protected:
  // A share of the present cache.
  std::shared_ptr<NisCache> cache() const { return std::atomic_load(&cache_); }

 private:
  mutable ReaderWriterLock lock_;
  std::atomic<int64_t> nextUpdateTime_{NEVER};
  std::atomic<int32_t> updateInterval_{0};
  std::shared_ptr<NisCache> cache_;
};

}  // namespace nis

#endif
