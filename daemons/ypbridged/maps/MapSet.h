// The maps that the server builds from one directory server's data for the
// NIS domain it serves: the directory maps by name (each on a cache file of
// its own) and the served maps, each with the directory map that provides
// it (its own name, or a derived form such as a netgroup inversion).
//
// Lookups use the served maps; the update, the deletions and the factory
// work on the directory maps. The update and the reconfiguration compare
// the set with the directory's map objects and follow them.
//
// Locks: m_adMapsProtect before m_nisMapsProtect, never the other way; both
// are recursive. Every change to the tables happens on one thread (start-up,
// then the update loop); the RPC threads only read.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSET_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSET_H

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/maps/DomainNisServer.h"
#include "daemons/ypbridged/store/ADNisMap.h"
#include "daemons/ypbridged/store/CacheSnapshot.h"
#include "daemons/ypbridged/store/niscache.h"
#include "platform/libmirx/torvic_thread.h"
#include "ulmo/ad_object.h"
#include "ulmo/int64.h"

namespace nis {

inline constexpr char PROP_SERVER_SWITCH[] = "nisd.server.switch.delay";
constexpr unsigned int DEFAULT_SERVER_SWITCH_DELAY = 600;

class MapSet : public DomainNisServer, public Reconfigurable {
 public:
  struct NisMapEntry {
    std::string owner;
    std::shared_ptr<NisMap> map;
  };
  struct NewMap {
    std::string name;
    std::string dn;
    std::string zoneDN;
  };

  MapSet(const std::string& domain, const std::string& server);
  ~MapSet() override;
  MapSet(const MapSet&) = delete;
  MapSet& operator=(const MapSet&) = delete;

  std::string match(const std::string& map, const std::string& key) const override;
  MapEntry getFirst(const std::string& map) const override;
  MapEntry getNext(const std::string& map, const std::string& key) const override;
  std::shared_ptr<MapIterator> getAll(const std::string& map) const override;
  bool doesMapExist(const std::string& map) const override;
  uint32_t getOrder(const std::string& map) const override;
  std::shared_ptr<std::list<std::string>> getMapList() const override;

  // The directory map for the cache's map name (an explicit map when the
  // name has no class of its own).
  virtual std::shared_ptr<ADNisMap> makeADNisMap(std::shared_ptr<NisCache> cache);
  // Enters the map and what it serves; an entry already present stays.
  virtual void install(std::shared_ptr<ADNisMap> map);
  virtual std::string getServerName() const { return m_server; }
  // Makes the set current: each map's order above `orders`' for its name.
  virtual void setCurrent(map<std::string, unsigned int>& orders);
  virtual void attachSnapshot(std::shared_ptr<CacheSnapshot>& snapshot);
  virtual void updateSnapshots();
  // Follows the server's map objects (see adjustMaps).
  virtual void update(bool rebuild, bool refresh);
  virtual int64_t getLastUpdateTime() const;
  virtual void deleteOnClose() { m_deleteOnClose = true; }
  void reconfigure() override;
  virtual std::shared_ptr<std::list<std::string>> getTargetZones() const;
  virtual bool mustCacheThisMap(const std::string& mapName) const;
  // Deletes, updates, then makes and installs the new maps.
  virtual void adjustMaps(const std::list<NewMap>& newMaps, const std::list<std::string>& toDelete,
                          Int64 highUSN, bool rebuild, bool refresh);
  // A new directory map on a new cache file of this set.
  virtual std::shared_ptr<ADNisMap> makeADNisMap(const std::string& name, const std::string& dn,
                                                 const std::string& zoneDN);

  int64_t getLastCurrentTime() const;
  int64_t getNextUpdateTime() const;
  // ServerMismatchError when the object's "_server" is not this set's
  // server (exact comparison).
  void checkServer(const torvic::ADObject& object) const;
  // The served map; UnknownMapError when none.
  std::shared_ptr<NisMap> getMap(const std::string& name) const;
  // The same, null when none (the manager's look-ups, without an exception
  // per set that lacks the map).
  std::shared_ptr<NisMap> findMap(const std::string& name) const;
  void deleteMap(const std::string& name);
  // The directory map with everything it serves.
  void deleteADMap(const std::string& name);
  // One served map; its owner stays installed.
  void deleteNisMap(const std::string& name);
  // True once a server change first seen more than the switch delay ago.
  bool replaceDCNow();
  // Starts the switch clock when it is not running.
  void findDCswitching();
  int64_t getDCSwitchTime() const { return m_dcSwitchTime; }

  // The directory map of that name; null when none.
  std::shared_ptr<ADNisMap> findADMap(const std::string& name) const;

 protected:
  // The map the cache factory makes on a new cache file; a name it makes
  // nothing for throws UnknownMapError and the file goes.
  std::shared_ptr<ADNisMap> makeOnNewCache(const std::string& name, const std::string& dn,
                                           const std::string& zoneDN,
                                           const std::string& hierarchy);

  const std::string m_domain;
  const std::string m_server;
  std::atomic<int64_t> m_dcSwitchTime{0};
  std::atomic<int64_t> m_lastCurrentTime{0};
  mutable torvic::Mutex m_adMapsProtect;
  map<std::string, std::shared_ptr<ADNisMap>> m_adMaps;
  map<std::string, bool> m_wellKnownMaps;
  mutable torvic::Mutex m_nisMapsProtect;
  map<std::string, NisMapEntry> m_nisMaps;
  bool m_deleteOnClose = false;
};

}  // namespace nis

#endif
