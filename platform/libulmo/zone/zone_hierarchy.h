// The zone the host is joined to, as the directory-client daemon needs it.
//
// The join records the zone schema in the persisted setting "schema"
// (SCHEMA_NULL: no zone; SCHEMA_AUTO: the zone-free mode) and, for a real
// zone, the zone's name in "zonename" and its GUID in "zone".
// getSchema tells the schema from the settings alone, so it works before
// the directory is reachable; loadZoneHierarchy reads the zone object from
// the directory through the daemon's agent.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_HIERARCHY_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_HIERARCHY_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ulmo/ad_guid.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

class ADBind;

namespace torvic {

extern const char SCHEMA_NULL[];  // "NULL"
extern const char SCHEMA_AUTO[];  // "NULL_AUTO"

class ZoneSchema {
 public:
  explicit ZoneSchema(const std::string& name) : name_(name) {}
  const std::string& getName() const { return name_; }
  // Whether users of this schema carry Unix identities (no zone: none).
  bool supportsUnixObjects() const { return name_ != SCHEMA_NULL; }

 private:
  std::string name_;
};

// The joined zone's GUID from the persisted settings; null when the schema
// has no zone (SCHEMA_NULL, SCHEMA_AUTO) or the setting holds no GUID.
Guid JoinedZoneGuid();

class ZoneHierarchy {
 public:
  // The process-wide object, made on first use.
  static ZoneHierarchy* GetZoneHierarchy();
  // Releases the process-wide object (at shutdown); the next
  // GetZoneHierarchy makes a new one.
  static void DeleteZoneHierarchy();

  // The schema of the joined zone, read again from the persisted setting
  // each time (empty name when the host is not joined). `level` and
  // `binding` are accepted for the callers and not needed: the schema is
  // not read from the directory.
  std::shared_ptr<const ZoneSchema> getSchema(unsigned int level, ADBind* binding);
  // Reads the joined zone's object (by its GUID) from the directory through
  // the daemon's agent. Nothing to read without a zone (SCHEMA_NULL,
  // SCHEMA_AUTO). Throws NotFoundException when the settings name no zone
  // or the directory has none with that GUID, and what the agent throws
  // when the directory cannot be asked; the zone loaded before stays then.
  void loadZoneHierarchy();
  bool isLoaded() const;
  // The loaded zones, the joined zone first; empty before a load.
  std::vector<ADObject> zones() const;
  // The loaded zones' DNs, one a line, the joined zone first (the NIS
  // server reads this); `withGuids` adds each zone's GUID after its DN.
  std::string dump(bool withGuids) const;
  // The newer zone model (hierarchical zones) is not in use here.
  bool isNextGen() const { return false; }
  // Whether the user may log on in the joined zone: any user with a Unix
  // identity (TORVIC_UID) may. `ops` is for the zone rules to come.
  bool isUserAllowedLogin(const ADObject& user, const CacheOps& ops) const;
  // Whether the zone asks for multi-factor authentication: no zone does yet.
  bool isMfaEnabled() const { return false; }

 private:
  ZoneHierarchy() = default;
  mutable std::mutex mutex_;
  bool loaded_ = false;
  std::vector<ADObject> zones_;
};

// Edits the system configuration files for the joined zone. No edit is
// defined for this platform yet: it logs that and changes nothing.
void applyConfig();

}  // namespace torvic

#endif
