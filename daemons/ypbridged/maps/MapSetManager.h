// The owner of every map set: one per directory server that served one of
// the host's zones, and the global set (passwd and group). It chooses the
// current sets (one per server named in the zone-to-server table), switches
// a zone to another server only after the switch delay, bounds the sets
// kept on disk ("nisd.maps.max" per current server) and answers look-ups
// from the global set, then the current sets.
//
// Its process-wide rules say which maps may be served to clients
// ("nisd.maps", "nisd.exclude.maps") and which names are derived forms that
// are never read from the directory. The permitted-map lists are read on
// first use after start or reconfigure and kept as one snapshot under a
// lock, so a reader never sees one list of an old reading beside one of a
// new.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSETMANAGER_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSETMANAGER_H

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "daemons/ypbridged/maps/DomainNisServer.h"
#include "daemons/ypbridged/maps/InversionTable.h"
#include "daemons/ypbridged/store/CacheSnapshot.h"
#include "platform/libmirx/torvic_thread.h"

namespace nis {

inline constexpr char PROP_MAPS[] = "nisd.maps";
inline constexpr char PROP_EXCLUDE_MAPS[] = "nisd.exclude.maps";
inline constexpr char PROP_MAPS_MAX[] = "nisd.maps.max";
constexpr int DEFAULT_MAPS_MAX = 2;

class MapSet;
class GlobalMapSet;

// Most recently current first.
struct MostRecentToFront {
  bool operator()(const std::shared_ptr<MapSet>& a, const std::shared_ptr<MapSet>& b) const;
};

// Moves the right list's names to the end of the left one; the left pointer.
std::shared_ptr<std::list<std::string>> operator+(std::shared_ptr<std::list<std::string>> left,
                                                  std::shared_ptr<std::list<std::string>> right);

class MapSetManager : public DomainNisServer, public Reconfigurable {
 public:
  explicit MapSetManager(const std::string& domain);
  ~MapSetManager() override;
  MapSetManager(const MapSetManager&) = delete;
  MapSetManager& operator=(const MapSetManager&) = delete;

  std::string match(const std::string& map, const std::string& key) const override;
  MapEntry getFirst(const std::string& map) const override;
  MapEntry getNext(const std::string& map, const std::string& key) const override;
  std::shared_ptr<MapIterator> getAll(const std::string& map) const override;
  bool doesMapExist(const std::string& map) const override;
  uint32_t getOrder(const std::string& map) const override;
  std::shared_ptr<std::list<std::string>> getMapList() const override;
  void reconfigure() override;

  // The set of that server (the global set for ".GLOBAL"), made and
  // appended when first met.
  std::shared_ptr<MapSet> getMapSet(const std::string& server);
  // The current sets; UnknownMapError "No maps present" when none.
  set<std::shared_ptr<MapSet>> getCurrent() const;
  std::shared_ptr<GlobalMapSet> getGlobalMapSet() const { return m_globalMapSet; }
  // Start-up: most recently current first, each zone to the first set with
  // maps for it, then setCurrent.
  void sortMapSets();
  // The sets of the zone-to-server table become current; sets beyond the
  // limit are discarded with their cache files.
  void setCurrent();
  void attachSnapshot(std::shared_ptr<CacheSnapshot> snapshot);
  // Follows the zones' servers as the directory reports them, updates
  // their sets and then the global set.
  bool update(bool rebuild, bool refresh);
  // The same with the report given: zone DN to the server that answered.
  bool update(const std::map<std::string, std::string>& reported, bool rebuild, bool refresh);
  int64_t getLastUpdateTime() const;
  int64_t getNextUpdateTime() const;
  bool mustCacheThisMap(const std::string& mapName) const;
  // The zone-to-server table and the set list, for the server and tests.
  std::map<std::string, std::string> getZoneServers() const;
  std::list<std::shared_ptr<MapSet>> getMapSets() const;

  // Whether the map may be served: not excluded, and permitted when a
  // permitted list is set. Exact comparison; exclusion wins.
  static bool canServeToClients(const std::string& mapName);
  // Registers a derived form's name (duplicates kept).
  static void addDerivedMap(const std::string& mapName);
  // The name is a registered derived form.
  static bool neverDownloadMapFromAD(const std::string& mapName);
  // The permitted-map lists are read again at the next canServeToClients.
  static void resetPermittedMaps();

 protected:
  // A new set for a server met for the first time.
  virtual std::shared_ptr<MapSet> newMapSet(const std::string& server);

 private:
  // The map a look-up goes to: the global set's, else the first current
  // set's that serves it; UnknownMapError ("No maps present" when no set
  // is current).
  std::shared_ptr<NisMap> findMap(const std::string& map) const;
  set<std::shared_ptr<MapSet>> currentCopy() const;

  struct PermittedMaps {
    std::shared_ptr<const std::list<std::string>> permitted;
    std::shared_ptr<const std::list<std::string>> exclude;
  };
  static std::shared_ptr<const PermittedMaps> permittedMaps();

  const std::string m_domain;
  mutable torvic::Mutex m_lock;
  std::list<std::shared_ptr<MapSet>> m_mapSets;
  std::shared_ptr<GlobalMapSet> m_globalMapSet;
  std::map<std::string, std::string> m_zoneServers;
  set<std::shared_ptr<MapSet>> m_currentMapSets;

  static torvic::Mutex m_permittedMapsProtect;
  static std::shared_ptr<const PermittedMaps> m_permitted;  // null: read at next use
  static torvic::Mutex m_derivedMapsProtect;
  static std::list<std::string> m_derivedMaps;
};

}  // namespace nis

#endif
