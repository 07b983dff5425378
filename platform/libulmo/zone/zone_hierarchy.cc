#include "platform/libulmo/zone/zone_hierarchy.h"

#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char SCHEMA_NULL[] = "NULL";
const char SCHEMA_AUTO[] = "NULL_AUTO";

namespace {

std::mutex gZoneMutex;
ZoneHierarchy* gZones = nullptr;

}  // namespace

ZoneHierarchy* ZoneHierarchy::GetZoneHierarchy() {
  std::lock_guard<std::mutex> l(gZoneMutex);
  if (gZones == nullptr) gZones = new ZoneHierarchy;
  return gZones;
}

void ZoneHierarchy::DeleteZoneHierarchy() {
  std::lock_guard<std::mutex> l(gZoneMutex);
  delete gZones;
  gZones = nullptr;
}

std::shared_ptr<const ZoneSchema> ZoneHierarchy::getSchema(unsigned int, ADBind*) {
  return std::make_shared<ZoneSchema>(GetSetting("schema", ""));
}

bool ZoneHierarchy::isUserAllowedLogin(const ADObject& user, const CacheOps&) const {
  return !user.isNull() && !user.isNegative() && user.attributeExists(TORVIC_UID, true);
}

Guid JoinedZoneGuid() {
  const std::string schema = GetSetting("schema", "");
  if (schema == SCHEMA_NULL || schema == SCHEMA_AUTO) return Guid();
  try {
    return Guid(GetSetting("zone", ""));
  } catch (const std::exception&) {
    return Guid();
  }
}

void ZoneHierarchy::loadZoneHierarchy() {
  const std::string schema = GetSetting("schema", "");
  std::vector<ADObject> found;
  if (schema != SCHEMA_NULL && schema != SCHEMA_AUTO) {
    const std::string zone = GetSetting("zone", "");
    Guid guid = JoinedZoneGuid();
    if (guid.isNull()) {
      TORVIC_THROW(NotFoundException, -1, "no zone GUID in the settings (schema %s)",
                   schema.c_str());
    }
    ADAgent* agent = ADAgent::GetADAgent(false, true);
    if (agent == nullptr) TORVIC_THROW(NotFoundException, -1, "%s", "no directory agent");
    ADObject object = agent->find(guid, {}, COPS_REFRESH);
    if (object.isNull() || object.isNegative()) {
      TORVIC_THROW(NotFoundException, -1, "zone %s (%s) not found in the directory",
                   GetSetting(SETTING_ZONE_REALNAME, "").c_str(), zone.c_str());
    }
    found.push_back(object);
  }
  std::lock_guard<std::mutex> l(mutex_);
  zones_.swap(found);
  loaded_ = true;
}

bool ZoneHierarchy::isLoaded() const {
  std::lock_guard<std::mutex> l(mutex_);
  return loaded_;
}

std::vector<ADObject> ZoneHierarchy::zones() const {
  std::lock_guard<std::mutex> l(mutex_);
  return zones_;
}

std::string ZoneHierarchy::dump(bool withGuids) const {
  std::string out;
  for (const ADObject& zone : zones()) {
    out += zone.dn();
    if (withGuids) out += " " + zone.guid().toString();
    out += "\n";
  }
  return out;
}

void applyConfig() {
  TORVIC_LOG(getLogger("ulmo.zone"), Logger::DEBUG,
             "no system configuration edits defined for zone %s (schema %s)",
             GetSetting(SETTING_ZONE_REALNAME, "").c_str(), GetSetting("schema", "").c_str());
}

}  // namespace torvic
