// A snapshot of one map: a flat file of all its entries at one map order,
// read by whole-map transfers so that the map's lock stays free.
//
// File domain:map:server:order".snap" in the working directory (names
// percent-encoded as for cache files). Numbers unsigned, host byte order:
//
//   offset size  field
//   0      4     magic "SNAP"
//   4      4     file length
//   8      2     offset of the domain string
//   10     2     offset of the map name string
//   12     2     offset of the server string
//   14     2     0
//   16     4     map order
//   20     2     offset of the first record
//   22     2     0
//   24           domain, map name, server; then the records to the end
//
// A string is a 2-byte length n and n bytes; a record is the key string and
// the value string. The file gets its name only once complete (where the
// file system makes unnamed files); elsewhere the header is written zero
// first and filled in after the last record, so a file whose writing was
// cut short has no magic.
// A key or value longer than 65,535 bytes cannot be written: it is left
// out with a WARN (no client could receive it anyway).
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_CACHESNAPSHOT_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_CACHESNAPSHOT_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "daemons/ypbridged/store/MapEntry.h"

namespace nis {

class NisMap;

inline constexpr char SNAPSHOT_SUFFIX[] = ".snap";

// The header's layout.
constexpr size_t SNAP_MAGIC_OFFSET = 0;
constexpr size_t SNAP_FILE_LENGTH_OFFSET = 4;
constexpr size_t SNAP_DOMAIN_OFFSET = 8;
constexpr size_t SNAP_MAP_NAME_OFFSET = 10;
constexpr size_t SNAP_SERVER_OFFSET = 12;
constexpr size_t SNAP_ORDER_OFFSET = 16;
constexpr size_t SNAP_RECORDS_OFFSET = 20;
constexpr size_t SNAP_HEADER_LENGTH = 24;
constexpr size_t SNAP_MAX_STRING = 0xFFFF;

class CacheSnapshot {
 public:
  // Writes a snapshot of the map (under its read lock) and opens it.
  CacheSnapshot(std::shared_ptr<NisMap> map, const std::string& domain,
                const std::string& server);
  // Opens an existing snapshot file; BadSnapshotFileError when not valid.
  explicit CacheSnapshot(const std::string& filename);
  virtual ~CacheSnapshot();
  CacheSnapshot(const CacheSnapshot&) = delete;
  CacheSnapshot& operator=(const CacheSnapshot&) = delete;

  static bool IsCacheSnapshotFile(const std::string& filename);
  // The name of the snapshot of that map at that order.
  static std::string MakeFilename(const std::string& domain, const std::string& mapName,
                                  const std::string& server, uint32_t order);

  void preserveOnClose() { deleteOnClose_ = false; }
  std::string getFilename() const { return filename_; }
  std::string getDomain() const { return domain_; }
  std::string getMapName() const { return mapName_; }
  std::string getServer() const { return server_; }
  uint32_t getOrder() const { return order_; }

  // A new iterator over `self`, which must hold this snapshot.
  std::shared_ptr<MapIterator> getIterator(std::shared_ptr<CacheSnapshot>& self) const;
  // The record at `pos` (0: the first), advancing `pos` behind it;
  // NOT_FOUND at the end. Safe from several threads: the file is read
  // through a read-only mapping (positioned reads where it cannot be
  // mapped), never through a shared file position.
  MapEntry readEntry(off_t& pos);
  // The string at `pos`, advancing `pos`; FileReadError when it does not
  // lie within the records' end.
  std::string readString(off_t& pos);

  class SnapshotIterator : public MapIterator {
   public:
    explicit SnapshotIterator(std::shared_ptr<CacheSnapshot>& snapshot) : snapshot_(snapshot) {}
    SnapshotIterator& operator++() override;
    MapEntry operator*() override;
    std::string getMapName() const override { return snapshot_->getMapName(); }

   private:
    std::shared_ptr<CacheSnapshot> snapshot_;
    MapEntry current_;
    bool atEnd_ = false;
    off_t position_ = 0;
  };

 private:
  std::string filename_;
  std::string domain_;
  std::string mapName_;
  std::string server_;
  uint32_t order_ = 0;
  off_t recordsStart_ = 0;
  off_t recordsEnd_ = 0;
  int fd_ = -1;
  // The whole file mapped read-only (null when not mapped).
  void mapFile();
  const char* map_ = nullptr;
  size_t mapLength_ = 0;
  bool deleteOnClose_ = true;
};

}  // namespace nis

#endif
