#include "daemons/ypbridged/maps/IntrinsicLoad.h"

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/directory_records.h"
#include "ulmo/torvic_exception.h"

namespace nis {

void LoadIntrinsic(IntrinsicADNisMap& map, const IntrinsicEnumeration& e, Int64 highestUSN) {
  const std::string server = map.getServer();
  const std::string name = map.getName();
  NIS_LOG(DEBUG, e.source, "Beginning load for map '%s', server %s", name.c_str(),
          server.c_str());
  map.setNextUpdateTime();
  e.start();
  int count = 0;
  std::shared_ptr<IntrinsicADNisMap::DataHorde> horde;
  try {
    horde = std::make_shared<IntrinsicADNisMap::DataHorde>(map.getDomain(), name, server,
                                                           map.getZoneHierarchy(),
                                                           map.getTargetZone());
    for (;;) {
      try {
        count += e.next(*horde);
      } catch (const torvic::EndOfListException&) {
        NIS_LOG(DEBUG, e.source, "Complete downloading map entries from %s %s", e.nextName,
                name.c_str());
        break;
      }
    }
  } catch (const torvic::NotFoundException&) {
    NIS_LOG(DEBUG, e.source, "catch incomplete map when download %s", name.c_str());
    e.end();
    throw;
  } catch (...) {
    try {
      e.end();
    } catch (const std::exception&) {
    }
    throw;
  }
  e.end();
  map.dataHordeComplete(horde);
  map.setHighUSN(highestUSN);
  map.setLastUpdateTime();
  NIS_LOG(DEBUG, e.source, "Load complete for map '%s', server %s. %d new records", name.c_str(),
          server.c_str(), count);
}

std::list<std::shared_ptr<NisMap>> IntrinsicForms(IntrinsicADNisMap& map, const char* byId,
                                                  const char* byName) {
  std::list<std::shared_ptr<NisMap>> out;
  std::shared_ptr<ADNisMap> self = std::static_pointer_cast<ADNisMap>(map.shared_from_this());
  if (MapSetManager::canServeToClients(byId))
    out.push_back(std::make_shared<DerivedMap>(byId, self, 1));
  if (MapSetManager::canServeToClients(byName))
    out.push_back(std::make_shared<DerivedMap>(byName, self, 0));
  return out;
}

bool IntrinsicMustCache(const std::string& mapName, const char* own, const char* byId,
                        const char* byName) {
  return mapName == own &&
         (MapSetManager::canServeToClients(byId) || MapSetManager::canServeToClients(byName));
}

}  // namespace nis
