// The maps built from the zone's users and groups rather than from map
// objects: passwd and group with their derived forms, under the pseudo
// server ".GLOBAL" (they do not depend on which controller answers).
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_GLOBALMAPSET_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_GLOBALMAPSET_H

#include <memory>
#include <string>

#include "daemons/ypbridged/maps/MapSet.h"

namespace nis {

class GlobalMapSet : public MapSet {
 public:
  static const char GLOBAL_NAME[];  // ".GLOBAL"

  explicit GlobalMapSet(const std::string& domain);

  // "passwd" and "group"; null for any other name.
  std::shared_ptr<ADNisMap> makeADNisMap(std::shared_ptr<NisCache> cache) override;
  // A cache with ".GLOBAL" as server and zone hierarchy; asks the directory
  // nothing.
  std::shared_ptr<ADNisMap> makeADNisMap(const std::string& name, const std::string& dn,
                                         const std::string& zoneDN) override;
  // Makes the intrinsic maps that are missing and drops the excluded ones;
  // the maps read their users and groups themselves.
  void update(bool rebuild, bool refresh) override;
};

}  // namespace nis

#endif
