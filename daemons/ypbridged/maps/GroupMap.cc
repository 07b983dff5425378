#include "daemons/ypbridged/maps/GroupMap.h"

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/IntrinsicLoad.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/util.h"
#include "ulmo/torvic_exception.h"

namespace nis {

const char GroupMap::GROUP_MAP_NAME[] = "group";
const char GroupMap::GROUP_BY_GID_MAP_NAME[] = "group.bygid";
const char GroupMap::GROUP_BY_NAME_MAP_NAME[] = "group.byname";

namespace {

const char kSource[] = "GroupMap";
constexpr int kDefaultNameLength = 1024;

std::string Setting(const char* key, const std::string& def) {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  return config ? config->getProperty(key, def) : def;
}

int IntSetting(const char* key, int def) {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  return config ? config->getInt(key, def) : def;
}

}  // namespace

GroupMap::GroupMap(std::shared_ptr<NisCache>& cache) : IntrinsicADNisMap(cache) {
  MapSetManager::addDerivedMap(GROUP_BY_GID_MAP_NAME);
  MapSetManager::addDerivedMap(GROUP_BY_NAME_MAP_NAME);
}

GroupMap::~GroupMap() = default;

std::vector<std::pair<std::string, std::string>> GroupMap::groupLines(
    const std::string& name, unsigned int gid, const std::vector<std::string>& members) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string gidText = std::to_string(gid);
  const std::string suffix = Setting(PROP_LARGEGROUP, "_");
  std::string lineName = name;
  std::string line = lineName + ":x:" + gidText + ":";
  bool any = false;
  std::string first;
  unsigned int part = 0;
  for (const std::string& m : members) {
    if (line.size() + (any ? 1 : 0) + m.size() > MAX_LINE) {
      if (part == 0) {
        first = line;
      } else {
        out.emplace_back(lineName, line);
      }
      ++part;
      const std::string k = std::to_string(part);
      const long limit =
          static_cast<long>(IntSetting(PROP_GROUP_NAME_LENGTH, kDefaultNameLength)) -
          static_cast<long>(suffix.size()) - static_cast<long>(k.size());
      // A negative limit, taken as unsigned, cuts nothing.
      if (limit >= 0 && name.size() > static_cast<size_t>(limit)) {
        lineName = name.substr(0, static_cast<size_t>(limit)) + suffix + k;
      } else {
        lineName = name + suffix + k;
      }
      line = lineName + ":x:" + gidText + ":";
      any = false;
      NIS_LOG(DEBUG, kSource, "Group '%s': membership list exceeds 1024 character, breaking into %s",
              torvic::EscapeSpecialChars(name).c_str(),
              torvic::EscapeSpecialChars(lineName).c_str());
    }
    if (any) line += ",";
    line += m;
    any = true;
  }
  out.emplace_back(lineName, line);
  if (part > 0) out.emplace_back(name, first);
  return out;
}

void GroupMap::initialize(Int64 highestUSN) {
  ADInterface* ad = &requireADInterface();
  IntrinsicEnumeration e{kSource, "nextGroup()", [ad] { ad->startListGroup(); },
                         [ad](DataHorde& horde) {
                           std::shared_ptr<torvic::Group> g = ad->nextGroup();
                           const std::string gid = std::to_string(g->id());
                           int lines = 0;
                           for (const auto& l : groupLines(g->unixName(), g->id(), g->members())) {
                             horde.add(l.first, gid, l.second);
                             ++lines;
                           }
                           return lines;
                         },
                         [ad] { ad->endListGroup(); }};
  LoadIntrinsic(*this, e, highestUSN);
}

std::list<std::shared_ptr<NisMap>> GroupMap::getDerivedMaps() {
  return IntrinsicForms(*this, GROUP_BY_GID_MAP_NAME, GROUP_BY_NAME_MAP_NAME);
}

bool GroupMap::mustCacheThisMap(const std::string& mapName) const {
  return IntrinsicMustCache(mapName, GROUP_MAP_NAME, GROUP_BY_GID_MAP_NAME,
                            GROUP_BY_NAME_MAP_NAME);
}

bool GroupMap::neverDownloadMapFromAD(const std::string& mapName) const {
  return mapName == GROUP_BY_GID_MAP_NAME || mapName == GROUP_BY_NAME_MAP_NAME;
}

}  // namespace nis
