// The base of the maps built from all the directory's users or groups
// (passwd, group). A load gathers its lines in a data horde, which sums them
// into a checksum; the map keeps its present cache when the checksum is the
// one stored in layer 2 under "checksum", and otherwise builds a complete
// new cache and puts it in place under the map's write lock.
//
// Layers: 0 name -> line, 1 UID or GID text -> line, 2 "checksum".
//
// The data horde's temporary file ("<map>.temp" in the working directory,
// opened without a name where the file system allows, else unlinked at
// once) holds records of three fields, each a 2-byte big-endian length and
// its bytes: the layer-0 key, the layer-1 key, the line. A field over
// 65,535 bytes is left out with a WARN.
//
// Checksum text: the plain 32-bit total of the fold below, in hexadecimal,
// ':', and the 64-bit sum (hexadecimal) of the first 8 bytes (big-endian)
// of each record's SHA-256 over its encoded fields. Both sums ignore the
// order of the records; the second also changes when two users of names of
// one length swap their IDs, which the first does not see.
//   Fold of one byte run into the total: while more than 3 bytes remain,
//   add the count remaining and the next 4 bytes as a big-endian number;
//   1 to 3 bytes left: add their count and them zero-padded to 4 bytes.
//   Each record folds its number (1, 2, ..., as 4 bytes) and its fields.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_INTRINSICADNISMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_INTRINSICADNISMAP_H

#include <stdint.h>
#include <stdio.h>

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/ADNisMap.h"

namespace nis {

inline constexpr char CHECKSUM[] = "checksum";
inline constexpr char PROP_DATAHORDE[] = "nisd.datahorde.enable";
inline constexpr char TEMP_SUFFIX[] = ".temp";

// Folds `n` bytes at `p` into `total` (see the top of this file).
void FoldChecksum(uint32_t& total, const unsigned char* p, size_t n);

class IntrinsicADNisMap : public ADNisMap {
 public:
  class DataHorde;

  explicit IntrinsicADNisMap(std::shared_ptr<NisCache>& cache) : ADNisMap(cache) {}
  ~IntrinsicADNisMap() override;

  static std::list<std::string> getIntrinsicNames();
  const char* type_name() const override { return "IntrinsicADNisMap"; }

  // Layer 1 under the read lock.
  virtual std::string matchByID(const std::string& key) const;
  virtual MapEntry getFirstByID() const;
  virtual MapEntry getNextByID(const std::string& key) const;

  // The end of a load: keeps the present cache when the data horde's
  // checksum is the stored one, else puts the horde's new cache in place.
  void dataHordeComplete(std::shared_ptr<DataHorde> horde);
};

class IntrinsicADNisMap::DataHorde {
 public:
  // The values of the map's present cache; "nisd.datahorde.enable" false
  // sends the records straight into a new cache.
  DataHorde(const std::string& domain, const std::string& mapName, const std::string& server,
            const std::string& zoneHierarchy, const std::string& targetZones);
  ~DataHorde();
  DataHorde(const DataHorde&) = delete;
  DataHorde& operator=(const DataHorde&) = delete;

  void add(const std::string& nameKey, const std::string& idKey, const std::string& value);
  // UnknownKeyError "checksum" when the records went into a cache.
  std::string getChecksum() const;
  // The new cache; null when there is neither a cache nor a file.
  std::shared_ptr<NisCache> createNisCache(const std::string& domain,
                                           const std::string& mapName,
                                           const std::string& server,
                                           const std::string& zoneHierarchy,
                                           const std::string& targetZones,
                                           const unsigned int& order,
                                           const long& lastCurrentTime);

  uint32_t getTotal() const { return total_; }
  int32_t getCount() const { return count_; }

 private:
  void writeField(const std::string& field);

  std::string mapName_;
  std::shared_ptr<NisCache> cache_;
  std::unique_ptr<NisCache::Batch> batch_;
  FILE* file_ = nullptr;
  uint32_t total_ = 0;
  uint64_t strong_ = 0;
  int32_t count_ = 0;
  mutable std::string checksum_;
};

}  // namespace nis

#endif
