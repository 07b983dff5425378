// The NIS group maps from the directory's Unix groups and their members: one
// group(4) line per group, or several when the member list would make the
// line longer than 1024 characters (continuation lines "G_1", "G_2", ...
// with the same GID; the GID leads to the first line). The map "group" is
// never served itself: clients see "group.byname" (layer 0) and
// "group.bygid" (layer 1).
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_GROUPMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_GROUPMAP_H

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemons/ypbridged/store/IntrinsicADNisMap.h"

namespace nis {

inline constexpr char PROP_LARGEGROUP[] = "nisd.largegroup.suffix";
inline constexpr char PROP_GROUP_NAME_LENGTH[] = "nisd.largegroup.name.length";

class GroupMap : public IntrinsicADNisMap {
 public:
  static const char GROUP_MAP_NAME[];          // "group"
  static const char GROUP_BY_GID_MAP_NAME[];   // "group.bygid"
  static const char GROUP_BY_NAME_MAP_NAME[];  // "group.byname"
  static constexpr size_t MAX_LINE = 1024;

  explicit GroupMap(std::shared_ptr<NisCache>& cache);
  ~GroupMap() override;

  std::list<std::shared_ptr<NisMap>> getDerivedMaps() override;
  void derivedMapRemoved(const std::string&) override {}
  bool canServeToClients() const override { return false; }
  void initialize(Int64 highestUSN) override;
  void update(Int64 highestUSN) override { initialize(highestUSN); }
  void rebuild(Int64 highestUSN) override { initialize(highestUSN); }
  bool mustCacheThisMap(const std::string& mapName) const override;
  bool neverDownloadMapFromAD(const std::string& mapName) const override;
  const char* type_name() const override { return "GroupMap"; }

  // The lines of one group as (name key, line), in the order they are
  // added: continuation lines first, the line under the group's own name
  // last. Reads the two settings.
  static std::vector<std::pair<std::string, std::string>> groupLines(
      const std::string& name, unsigned int gid, const std::vector<std::string>& members);
};

}  // namespace nis

#endif
