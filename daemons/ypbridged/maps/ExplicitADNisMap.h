// A NIS map kept in the zone: a map object with one child object per entry
// (key "description", record "adminDescription", identity its GUID). The
// first load reads every entry; later updates read only the entries changed
// since the USN the cache records and apply additions, changes and
// deletions (a "cn" beginning with the byte 0x01 marks a deleted entry).
//
// Layers: form r of the served-name list in layer L(r) (0, 2, 3, ...); layer
// 1 the GUID index (GUID bytes -> primary key). A plain map has one form,
// its own name, in layer 0. Every record is stored whole under each of its
// keys; a form's key rule (nth_key) may rewrite the record it stores.
//
// An entry one of whose keys comes out empty is not stored at all: it is
// skipped with a WARN naming map and GUID and its GUID index entry goes, so
// one bad entry never ends the load of its map and of the maps after it.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_EXPLICITADNISMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_EXPLICITADNISMAP_H

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/ADNisMap.h"
#include "ulmo/ad_object.h"

namespace nis {

// An attribute of an object as text ("" when absent).
std::string GetValue(const torvic::ADObject& object, const std::string& attribute);
// The entry object reports a deletion: its "cn" begins with 0x01.
bool isDeletedEntry(const torvic::ADObject& object);

class ExplicitADNisMap : public ADNisMap {
 public:
  explicit ExplicitADNisMap(std::shared_ptr<NisCache>& cache);
  ~ExplicitADNisMap() override;

  std::list<std::shared_ptr<NisMap>> getDerivedMaps() override;
  void initialize(Int64 highestUSN) override;
  void update(Int64 highestUSN) override;
  void rebuild(Int64 highestUSN) override;
  bool mustCacheThisMap(const std::string& mapName) const override;
  bool neverDownloadMapFromAD(const std::string& mapName) const override;
  const char* type_name() const override { return "ExplicitADNisMap"; }

  // Stores an entry in every form and in the GUID index.
  virtual void addToCache(const std::string& key, const std::string& record,
                          const std::string& guid);
  // The keys under which form n stores `record` (which it may rewrite).
  // Throws BadRecordError for a record the rule refuses.
  virtual std::shared_ptr<std::list<std::string>> nth_key(const std::string& key,
                                                          std::string& record, int n) const;
  virtual int numMapsServed() const;

  // Removes the entry known by `guid` from every form and the GUID index.
  void deleteFromCache(const std::string& guid);
  // The layer in which a key of the entry is taken, or -1.
  int hasDuplicateEntry(const std::string& key, const std::string& record);
  // Applies one changed entry; false when held back (a key is taken).
  bool updateCache(const std::string& key, const std::string& record, const std::string& guid,
                   bool deleted);

  // The layer of form r.
  static unsigned char layerOf(int r) { return static_cast<unsigned char>(r == 0 ? 0 : r + 1); }
  static constexpr unsigned char GUID_LAYER = 1;

 protected:
  // The forms this object serves, in order; empty for a plain map.
  std::list<std::string> m_servedNames;

 private:
  // Every form's keys of the entry, or false (with the WARN) when one is
  // empty; `primary` gets the primary key.
  bool formKeys(const std::string& key, const std::string& record, const std::string& guid,
                std::string* primary,
                std::list<std::pair<unsigned char, std::pair<std::string, std::string>>>* puts);
};

}  // namespace nis

#endif
