#include "daemons/idlinkd/gp/monitored_policy_set.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <sstream>

#include "daemons/idlinkd/gp/mappers.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "daemons/idlinkd/gp/refresh_limits.h"
#include "daemons/idlinkd/gp/registry.h"
#include "lib/client_common/file_replace.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/valid_tgt.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {
namespace GP {

namespace {

LoggerPtr Log() { return getLogger("gp.monitored"); }

// A number of the applied-policy tree: leading digits as the C library
// reads them (0 without), in 64 bits so that 4294967295 stays what it is.
int64_t RegistryNumber(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

// The value of the set's MS_GP_REG_PATH key in the tree; false when absent.
bool LocalValue(const RegPolicy& reg, const char* name, std::string* text) {
  try {
    *text = reg.getValue(MS_GP_REG_PATH, name);
    return true;
  } catch (const RegNotFoundException&) {
    return false;
  }
}

// The value just loaded, as a DWORD taken unsigned; false when absent.
bool LoadedValue(const KeyValuesType& values, const char* name, int64_t* number) {
  PolicyValue v = values.get(MS_GP_REG_PATH).get(name);
  if (v.isNull()) return false;
  *number = static_cast<uint32_t>(static_cast<int>(v));
  return true;
}

ADObject FindUser(const std::string& name) {
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByUnixName(name, COPS_DEFAULTS, true);
  return user.isNull() || user.isNegative() ? ADObject() : user;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const MonitoredPolicySet::GPControlledValues& v) {
  return os << "refreshRate: " << v.refreshRate << "\nrefreshOffset: " << v.refreshOffset
            << "\ndenyRsop: " << (v.denyRsop ? 1 : 0) << "\nloopbackMode: "
            << static_cast<int>(v.loopbackMode) << "\n";
}

MonitoredPolicySet::MonitoredPolicySet(const Guid& guid, const SID& sid, const std::string& name,
                                       const std::string& type, const std::string& credsCache,
                                       bool foreign)
    : values_(foreign), objguid_(guid), objsid_(sid), credsCache_(credsCache), vazType_(type),
      name_(name) {}

MonitoredPolicySet::MonitoredPolicySet(ADObject& object, const std::string& credsCache)
    : values_(false), objguid_(object.guid()), objsid_(object.sid()), credsCache_(credsCache) {
  vazType_ = vazLookup(object.getString(AD::OBJECT_CATEGORY, ""));
  if (object.attributeExists(TORVIC_USERNAME, true)) {
    name_ = object.getString(TORVIC_USERNAME, "");
  } else {
    name_ = object.getString(AD_USERNAME, "");
    if (vazType_ != MACHINE)
      TORVIC_THROW(BadDataException, 0, "can't find unix name for %s", name_.c_str());
  }
}

const std::vector<std::string>& MonitoredPolicySet::attributes() const {
  return vazType_ == USER ? UserObjectHelper::getAttributes()
                          : ComputerObjectHelper::getAttributes();
}

std::string MonitoredPolicySet::credsCache() {
  if (vazType_ != MACHINE && !validTgt(credsCache_)) {
    ADObject user = FindUser(name_);
    if (!user.isNull()) {
      KerberosContext ctx;
      credsCache_ = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(
          ctx.get(), static_cast<uid_t>(atoi(user.getString(TORVIC_UID, "0").c_str())));
    }
  }
  return credsCache_;
}

void MonitoredPolicySet::setLastUpdate() { lastUpdate_ = static_cast<int64_t>(zolt::Now()); }

void MonitoredPolicySet::updateGPControlledValues(bool fromLocalRegistry) {
  const bool machine = vazType_ == MACHINE;
  int64_t rate = DEFAULT_REFRESH_RATE, offset = DEFAULT_REFRESH_OFFSET, deny = 0, mode = 0;
  if (fromLocalRegistry) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Update GP controlled values from local registry for %s",
               name_.c_str());
    try {
      RegPolicy reg = machine ? RegPolicy() : RegPolicy(name_);
      std::string text;
      if (LocalValue(reg, MS_GP_REFRESH_TIME, &text)) {
        rate = RegistryNumber(text);
        TORVIC_LOG(Log(), Logger::DEBUG, "Found GP refresh rate from local registry");
      }
      if (LocalValue(reg, MS_GP_REFRESH_TIME_OFFSET, &text)) {
        offset = RegistryNumber(text);
        TORVIC_LOG(Log(), Logger::DEBUG, "Found GP refresh offset from local registry");
      }
      if (LocalValue(reg, MS_GP_DENY_RSOP, &text)) {
        deny = RegistryNumber(text);
        TORVIC_LOG(Log(), Logger::DEBUG, "Found GP deny RSOP setting from local registry");
      }
      if (machine && LocalValue(reg, MS_GP_LOOPBACK, &text)) {
        mode = text.empty() ? 0 : RegistryNumber(text);
        TORVIC_LOG(Log(), Logger::DEBUG, "Found loopback mode setting from local registry");
      }
    } catch (const RegNotFoundException&) {
      if (machine) {
        TORVIC_LOG(Log(), Logger::DEBUG, "No machine Group Policy settings in local registry.");
      } else {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "No user Group Policy settings for user %s in local registry.", name_.c_str());
      }
      return;
    }
  } else {
    LoadedValue(values(), MS_GP_REFRESH_TIME, &rate);
    LoadedValue(values(), MS_GP_REFRESH_TIME_OFFSET, &offset);
    LoadedValue(values(), MS_GP_DENY_RSOP, &deny);
    if (machine && LoadedValue(values(), MS_GP_LOOPBACK, &mode)) {
      mode = static_cast<int>(static_cast<uint32_t>(mode));
    }
  }
  values_.refreshRate = ClampRefreshRate(rate, name_);
  values_.refreshOffset = ClampRefreshOffset(offset, name_);
  values_.denyRsop = deny != 0;
  if (machine && values_.loopbackMode != LOOPBACK_FOREIGN) {
    values_.loopbackMode = static_cast<LoopbackMode>(static_cast<int>(mode));
  }
  if (machine) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "GP controlled values for machine %s: refreshRate: %ld refreshOffset: %ld "
               "denyRsop: %d loopbackMode: %d",
               name_.c_str(), static_cast<long>(values_.refreshRate),
               static_cast<long>(values_.refreshOffset), values_.denyRsop ? 1 : 0,
               static_cast<int>(values_.loopbackMode));
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "GP controlled values for user %s: refreshRate: %ld refreshOffset: %ld denyRsop: %d",
               name_.c_str(), static_cast<long>(values_.refreshRate),
               static_cast<long>(values_.refreshOffset), values_.denyRsop ? 1 : 0);
  }
}

void MonitoredPolicySet::writePolicy(const torvic::Path& base) { PolicySet::writePolicy(base); }

void MonitoredPolicySet::writePolicyReport(const torvic::Path& dir, bool truncate) {
  const std::string file = (dir / torvic::Path::fromFileName(GP_REPORT_NAME)).realString();
  FileReplaceOptions options;
  options.keepExisting = false;
  if (vazType_ == USER) {
    options.mode = 0600;
    ADObject user = FindUser(name_);
    if (!user.isNull()) {
      options.uid = static_cast<uid_t>(atoi(user.getString(TORVIC_UID, "0").c_str()));
      options.gid = static_cast<gid_t>(atoi(user.getString(TORVIC_GID, "0").c_str()));
    }
  } else if (vazType_ == MACHINE) {
    options.mode = 0744;
  } else {
    options.keepExisting = true;
  }
  std::string before;
  if (!truncate && !ReadFileNoFollow(file, &before)) before.clear();
  std::ostringstream report;
  report << before << "name: " << name_ << "\nlastupdate: " << lastUpdate_
         << "\nnextupdate: " << nextUpdate_ << "\n"
         << values_ << "\n";
  if (ReplaceFile(file, report.str(), options) != 0) {
    TORVIC_LOG(Log(), Logger::WARN, "Cannot write %s: %s", file.c_str(), strerror(errno));
    return;
  }
  // The base appends the values; the file keeps its owner and mode.
  PolicySet::writePolicyReport(dir, false);
}

void MonitoredPolicySet::executeMappers(MapperMode mode) {
  const char* text = mode >= BOOT && mode <= FORCE ? gMapperMode[mode] : "unknown";
  runGPMappers(Lower(vazType_).c_str(), "map", Log(), true, name_.c_str(), text);
}

void MonitoredPolicySet::backoffUpdate(bool reset) {
  if (reset) {
    backoffTime_ = 0;
  } else {
    backoffTime_ = backoffTime_ == 0 ? FIRST_BACKOFF : 2 * backoffTime_;
    if (backoffTime_ > MAX_BACKOFF) backoffTime_ = MAX_BACKOFF;
    nextUpdate_ = static_cast<int64_t>(zolt::Now()) + backoffTime_;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "backofftime for %s = %ld", name_.c_str(),
             static_cast<long>(backoffTime_));
}

void MonitoredPolicySet::scheduleNextUpdate() {
  backoffUpdate(true);
  int64_t delay = ZERO_RATE_DELAY;
  if (values_.refreshRate != 0) {
    // The offset is held to [0, MAX_REFRESH_OFFSET], so the divisor is positive.
    const int64_t r = rand();
    const uint32_t extra = static_cast<uint32_t>(r % (values_.refreshOffset + 1));
    delay = (values_.refreshRate + extra) * 60;
    TORVIC_LOG(Log(), Logger::DEBUG, "Next GP Update for %s: %ld + %u minutes (%ld seconds)",
               name_.c_str(), static_cast<long>(values_.refreshRate), extra,
               static_cast<long>(delay));
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "Next GP Update for %s: %ld seconds", name_.c_str(),
               static_cast<long>(delay));
  }
  nextUpdate_ = lastUpdate_ + delay;
}

}  // namespace GP
}  // namespace torvic
