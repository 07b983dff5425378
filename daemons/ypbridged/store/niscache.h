// The cache file of one NIS map: a record store (torvic::DBStore) in the NIS
// data directory whose keys carry a layer.
//
// Internal keys (the bytes stored for a key in a layer):
//   layer != 0:                       layer, 0x00, key
//   layer 0, key[1] == 0x00:          0x00, 0x00, key    (escaped)
//   layer 0 otherwise:                key                (plain NIS keys)
// An internal key whose byte 1 is 0x00 is read back as (byte 0, rest after
// 2 bytes); any other as (0, itself). Layer 0 is served to clients; layer
// 255 holds the cache's metadata, under "domain", "map name", "server",
// "zone hierarchy", "target zones", "map DN" (strings), "version" (int32,
// written last at creation, so a cut-off creation is refused), "order"
// (uint64), "usn" (Int64), "last current time" and "last update time"
// (int64 seconds). Numbers are raw bytes in host order (the file stays on
// the host that wrote it).
//
// The store orders records by internal key bytes, so every layer L != 0 is
// the range [L 0x00, L 0x01) and enumerating one layer seeks over the others.
//
// Lookups (get) are answered from an in-memory front of the values read or
// written last; every write of the cache passes through it, and a cache
// file has one user at a time (the store holds it exclusively).
//
// File name: domain ':' map ':' server ['.' n] ".map", relative to the
// working directory (the NIS data directory), with '/', '%' and control
// bytes of each name percent-encoded; the metadata keep the real names.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_NISCACHE_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_NISCACHE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "daemons/ypbridged/store/MapEntry.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/int64.h"

namespace nis {

constexpr unsigned char RESERVED_LAYER = 0xFF;
constexpr unsigned char HEADER_SEPARATOR = 0;
constexpr size_t HEADER_SEPARATOR_INDEX = 1;
constexpr size_t HEADER_LENGTH = 2;
constexpr int32_t FORMAT_VERSION = 1;
inline constexpr char MAP_SUFFIX[] = ".map";

// Layers the map classes use.
constexpr unsigned char ID_LAYER = 1;
constexpr unsigned char META_LAYER = 2;

inline constexpr char DOMAIN_KEY[] = "domain";
inline constexpr char MAP_NAME_KEY[] = "map name";
inline constexpr char SERVER_KEY[] = "server";
inline constexpr char ZONE_HIERARCHY[] = "zone hierarchy";
inline constexpr char TARGET_ZONES[] = "target zones";
inline constexpr char MAP_DN_KEY[] = "map DN";
inline constexpr char VERSION_KEY[] = "version";
inline constexpr char ORDER_KEY[] = "order";
inline constexpr char USN_KEY[] = "usn";
inline constexpr char LAST_CURRENT_TIME_KEY[] = "last current time";
inline constexpr char LAST_UPDATE_TIME_KEY[] = "last update time";

std::string MakeInternalKey(std::string key, unsigned char layer);
unsigned char GetLayer(const char* data, size_t length);
std::string StripLayer(const char* data, size_t length);

// A name as it may appear in a file name of the data directory: '/', '%'
// and bytes below 0x20 or 0x7F as "%XX".
std::string FileNamePart(const std::string& name);
// The first name domain:map:server[.n].map, from counter n on, whose file
// does not exist.
std::string MakeCacheFilename(const std::string& domain, const std::string& mapName,
                              const std::string& server, int n);

class NisCache {
 public:
  // Creates a new cache file. With `complete` false the "version" record
  // is left for finishCreation(), so a file whose filling is cut short is
  // refused when opened.
  NisCache(const std::string& domain, const std::string& mapName, const std::string& server,
           const std::string& zoneHierarchy, const std::string& targetZone,
           const std::string& mapDN, bool complete = true);
  // Opens an existing cache file; BadCacheFileError when it is not usable.
  explicit NisCache(const std::string& filename);
  ~NisCache();
  NisCache(const NisCache&) = delete;
  NisCache& operator=(const NisCache&) = delete;

  static bool IsCacheFile(const std::string& filename);

  std::string getFilename() const { return filename_; }
  std::string getDomain() const { return domain_; }
  std::string getMapName() const { return mapName_; }
  std::string getServer() const { return server_; }
  std::string getZoneHierarchy() const { return zoneHierarchy_; }
  std::string getTargetZone() const { return targetZone_; }
  std::string getMapDN() const { return mapDN_; }
  int64_t getLastCurrentTime() const { return lastCurrentTime_; }
  int64_t getLastUpdateTime() const { return lastUpdateTime_; }
  uint32_t getOrder() const { return static_cast<uint32_t>(order_); }
  Int64 getHighUSN() const { return highUSN_; }

  void setLastCurrentTime(int64_t t);
  // 0 stores the current time.
  void setLastUpdateTime(int64_t t);
  void setOrder(uint32_t order);
  void setHighUSN(const Int64& usn);
  void incOrder();
  void deleteOnClose() { deleteOnClose_ = true; }
  // Writes the "version" record of a cache created incomplete.
  void finishCreation();

  MapEntry get(const std::string& key, unsigned char layer) const;
  // Both raise the order by 1 (remove also when the key was absent).
  void put(const std::string& key, const std::string& value, unsigned char layer);
  void remove(const std::string& key, unsigned char layer);
  MapEntry getFirst(unsigned char layer) const;
  MapEntry getNext(const std::string& key, unsigned char layer) const;

  // Groups the cache's writes until destruction (or commit) into one
  // transaction: a load pass writes its records at once.
  class Batch {
   public:
    explicit Batch(NisCache& cache);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void commit();

   private:
    NisCache& cache_;
    bool open_;
  };

 private:
  void putDB(const torvic::DBThing& key, const torvic::DBThing& value);
  torvic::DBItem getDB(const torvic::DBThing& key) const;
  template <class T>
  void put(const torvic::DBThing& key, const T& value);
  template <class T>
  void get(const torvic::DBThing& key, T& value) const;
  void putMeta(const char* name, const std::string& value);
  // The first entry of `layer` at or after (inclusive) or after `from`.
  MapEntry scan(std::string from, bool inclusive, unsigned char layer, const char* what) const;

  // The front of get(): values read or written last, by internal key. A
  // value read from the store is kept only when no write came between the
  // read and the keeping (writes raise the generation after the store).
  bool frontGet(const std::string& k, std::string* value) const;
  void frontKeep(const std::string& k, const std::string& value, uint64_t generation) const;
  void frontWrote(const std::string& k, const std::string* value);
  static constexpr size_t kFrontMax = 1 << 18;
  mutable std::shared_mutex frontLock_;
  mutable std::unordered_map<std::string, std::string> front_;
  std::atomic<uint64_t> generation_{0};

  std::string filename_;
  torvic::DBStore store_;
  bool deleteOnClose_ = false;
  std::string domain_;
  std::string mapName_;
  std::string server_;
  std::string zoneHierarchy_;
  std::string targetZone_;
  std::string mapDN_;
  int64_t lastCurrentTime_ = 0;
  int64_t lastUpdateTime_ = 0;
  uint64_t order_ = 0;
  Int64 highUSN_;
};

}  // namespace nis

#endif
