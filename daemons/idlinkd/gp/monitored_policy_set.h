// The policy set of one directory object (the machine or a user) as the
// processor keeps it between runs: its identity, the values that group
// policy controls in the daemon itself (refresh schedule, loopback mode,
// RSoP denial), its schedule with back-off after failures, its report
// "gp.report" and its mapper run.
//
// Report, line by line: "name: ", "lastupdate: ", "nextupdate: ",
// "refreshRate: ", "refreshOffset: ", "denyRsop: " (0 or 1),
// "loopbackMode: ", an empty line, then the policy set's own report.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_MONITORED_POLICY_SET_H
#define OSTREL_DAEMONS_IDLINKD_GP_MONITORED_POLICY_SET_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_set.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_object.h"
#include "ulmo/sid.h"

namespace torvic {
namespace GP {

// Stored as int: the values of "UserPolicyMode", and 3 for the sets of
// foreign users, which never take the machine's mode.
enum LoopbackMode { LOOPBACK_NONE = 0, LOOPBACK_MERGE = 1, LOOPBACK_REPLACE = 2,
                    LOOPBACK_FOREIGN = 3 };

// The key of the values below, as the applied-policy tree holds it.
inline constexpr const char* MS_GP_REG_PATH = "software/policies/microsoft/windows/system";
inline constexpr const char* MS_GP_REFRESH_TIME = "GroupPolicyRefreshTime";
inline constexpr const char* MS_GP_REFRESH_TIME_OFFSET = "GroupPolicyRefreshTimeOffset";
inline constexpr const char* MS_GP_DENY_RSOP = "DenyRsopToInteractiveUser";
inline constexpr const char* MS_GP_LOOPBACK = "UserPolicyMode";

constexpr int64_t DEFAULT_REFRESH_RATE = 90;    // minutes
constexpr int64_t DEFAULT_REFRESH_OFFSET = 30;  // minutes
constexpr int64_t MAX_BACKOFF = 3600;           // seconds
constexpr int64_t FIRST_BACKOFF = 30;           // seconds
// The schedule of a refresh rate of 0.
constexpr int64_t ZERO_RATE_DELAY = 7;          // seconds

class MonitoredPolicySet : public PolicySet {
 public:
  struct GPControlledValues {
    explicit GPControlledValues(bool foreign)
        : loopbackMode(foreign ? LOOPBACK_FOREIGN : LOOPBACK_NONE) {}
    int64_t refreshRate = DEFAULT_REFRESH_RATE;
    int64_t refreshOffset = DEFAULT_REFRESH_OFFSET;
    bool denyRsop = false;
    LoopbackMode loopbackMode;
  };

  // A user's set.
  MonitoredPolicySet(const Guid& guid, const SID& sid, const std::string& name,
                     const std::string& type, const std::string& credsCache, bool foreign);
  // The set of a directory object (the machine's computer object): its kind
  // from its category, its name from its Unix name or else its account name,
  // which only a computer may lack (BadDataException "can't find unix name
  // for %s" otherwise).
  MonitoredPolicySet(ADObject& object, const std::string& credsCache);
  MonitoredPolicySet(const MonitoredPolicySet&) = default;
  ~MonitoredPolicySet() override = default;

  const Guid& objguid() const { return objguid_; }
  const SID& objsid() const { return objsid_; }
  std::string vazType() const { return vazType_; }
  std::string name() const { return name_; }
  // The directory attributes to read for the object.
  const std::vector<std::string>& attributes() const;
  // The cache to read the object's policy with; for a user whose cache
  // holds no valid TGT any more, the user's current default cache.
  std::string credsCache();
  // The cache name as it stands, for log lines.
  const std::string& credsCacheName() const { return credsCache_; }
  // The machine's in-memory cache takes a new name at each renewal.
  void credsCache(const std::string& name) { credsCache_ = name; }

  int64_t getNextUpdate() const { return nextUpdate_; }
  int64_t lastUpdate() const { return lastUpdate_; }
  int64_t backoffTime() const { return backoffTime_; }
  void setLastUpdate();
  LoopbackMode loopbackMode() const { return values_.loopbackMode; }
  void loopbackMode(LoopbackMode mode) { values_.loopbackMode = mode; }
  int64_t refreshRate() const { return values_.refreshRate; }
  int64_t refreshOffset() const { return values_.refreshOffset; }
  bool denyRsop() const { return values_.denyRsop; }
  const GPControlledValues& controlledValues() const { return values_; }

  // Re-reads the controlled values from the applied-policy tree (true) or
  // from the policy just loaded into the set (false). Both times are held
  // to [0, MAX_REFRESH_RATE] and [0, MAX_REFRESH_OFFSET] minutes.
  void updateGPControlledValues(bool fromLocalRegistry);

  void writePolicy(const torvic::Path& base) override;
  // Writes the report into `dir` (truncating, or appending), then the
  // base's report; a user's report goes to the user with mode 0600, the
  // machine's gets mode 0744.
  void writePolicyReport(const torvic::Path& dir, bool truncate) override;
  void clear() override { PolicySet::clear(); }

  // The mapper driver for this set's class and name, in `mode`.
  void executeMappers(MapperMode mode);

  // reset: no back-off; else the back-off doubles from 30 s up to an hour
  // and the next update is due after it.
  void backoffUpdate(bool reset);
  // The next update after the last: rate + rand() % (offset + 1) minutes,
  // 7 seconds when the rate is 0.
  void scheduleNextUpdate();

 private:
  GPControlledValues values_;
  Guid objguid_;
  SID objsid_;
  std::string credsCache_;
  std::string vazType_;
  int64_t lastUpdate_ = 0;
  int64_t nextUpdate_ = 0;
  int64_t backoffTime_ = 0;
  std::string name_;
};

// Lines 4 to 7 of the report.
std::ostream& operator<<(std::ostream& os, const MonitoredPolicySet::GPControlledValues& values);

}  // namespace GP
}  // namespace torvic

#endif
