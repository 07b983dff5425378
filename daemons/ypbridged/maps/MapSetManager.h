// The map set manager's process-wide rules: which maps may be served to
// clients ("nisd.maps", "nisd.exclude.maps") and which names are derived
// forms that are never read from the directory.
//
// The permitted-map lists are read on first use after start or reconfigure
// and kept as one snapshot under a lock, so a reader never sees one list of
// an old reading beside one of a new.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSETMANAGER_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_MAPSETMANAGER_H

#include <list>
#include <memory>
#include <string>

#include "platform/libmirx/torvic_thread.h"

namespace nis {

inline constexpr char PROP_MAPS[] = "nisd.maps";
inline constexpr char PROP_EXCLUDE_MAPS[] = "nisd.exclude.maps";

class MapSetManager {
 public:
  // Whether the map may be served: not excluded, and permitted when a
  // permitted list is set. Exact comparison; exclusion wins.
  static bool canServeToClients(const std::string& mapName);
  // Registers a derived form's name (duplicates kept).
  static void addDerivedMap(const std::string& mapName);
  // The name is a registered derived form.
  static bool neverDownloadMapFromAD(const std::string& mapName);
  // The permitted-map lists are read again at the next canServeToClients.
  static void resetPermittedMaps();

 private:
  struct PermittedMaps {
    std::shared_ptr<const std::list<std::string>> permitted;
    std::shared_ptr<const std::list<std::string>> exclude;
  };
  static std::shared_ptr<const PermittedMaps> permittedMaps();

  static torvic::Mutex m_permittedMapsProtect;
  static std::shared_ptr<const PermittedMaps> m_permitted;  // null: read at next use
  static torvic::Mutex m_derivedMapsProtect;
  static std::list<std::string> m_derivedMaps;
};

}  // namespace nis

#endif
