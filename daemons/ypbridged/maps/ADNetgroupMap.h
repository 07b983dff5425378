// The zone map "netgroup": key a netgroup's name, record its members. Every
// change of layer 0 also updates the inversions served as "netgroup.byhost"
// and "netgroup.byuser" (which netgroups name a host, a user), while one of
// those is served. An entry is stored in one form only (layer 0 and the
// GUID index).
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_ADNETGROUPMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_ADNETGROUPMAP_H

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/maps/ExplicitADNisMap.h"
#include "daemons/ypbridged/maps/InversionTable.h"

namespace nis {

class ADNetgroupMap : public ExplicitADNisMap {
 public:
  static const char NETGROUP_MAP_NAME[];          // "netgroup"
  static const char NETGROUP_BY_HOST_MAP_NAME[];  // "netgroup.byhost"
  static const char NETGROUP_BY_USER_MAP_NAME[];  // "netgroup.byuser"

  explicit ADNetgroupMap(std::shared_ptr<NisCache>& cache);
  ~ADNetgroupMap() override;

  // Creates the inversions that may be served; the first one created fills
  // the tables from the map's entries.
  std::list<std::shared_ptr<NisMap>> getDerivedMaps() override;
  // Releases that inversion; with none left the tables are emptied, under
  // the map's write lock so no lookup reads them meanwhile.
  void derivedMapRemoved(const std::string& mapName) override;
  bool mustCacheThisMap(const std::string& mapName) const override;
  bool neverDownloadMapFromAD(const std::string& mapName) const override;
  const char* type_name() const override { return "ADNetgroupMap"; }
  void cachePut(const std::string& key, const std::string& value, unsigned char layer) override;
  void cacheRemove(const std::string& key, unsigned char layer) override;
  void addToCache(const std::string& key, const std::string& record,
                  const std::string& guid) override;

  void derivedPut(const std::string& key, const std::string& record);
  void derivedRemove(const std::string& key, const std::string& record);

 private:
  // Adds (or with `add` false removes) the members of `record`.
  void derived(const std::string& key, const std::string& record, bool add);

  std::shared_ptr<NetgroupBy> byHost_;
  std::shared_ptr<NetgroupBy> byUser_;
  NetgroupByInversionTable hosts_;
  NetgroupByInversionTable users_;
  GroupInversionTable parents_;
};

}  // namespace nis

#endif
