#include "daemons/idlinkd/background/background_cycles.h"

#include <string.h>

#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/cache_cleanup.h"
#include "daemons/idlinkd/background/heartbeat.h"
#include "daemons/idlinkd/background/machine_password.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/file_util.h"
#include "zolt/osport.h"

namespace torvic {
namespace {

const char* const kLogger = "daemon.main";
const char* const kDataDir = torvic::DATA_DIR;

std::string T(long long t) {
  time_t tt = static_cast<time_t>(t);
  return strtime(&tt);
}


// Names the thread for one step and restores the previous name after it.
class StepName {
 public:
  explicit StepName(const char* name) : previous_(Logger::SetThreadName(name)) {}
  ~StepName() { Logger::SetThreadName(previous_.c_str()); }

 private:
  std::string previous_;
};

// A random offset of 0..max seconds from secret bytes.
long long RandomOffset(long max) {
  if (max <= 0) return 0;
  Shredder bytes = Random::Generate(4);
  uint32_t v = 0;
  memcpy(&v, bytes.c_str(), sizeof v);
  return static_cast<long long>(v % (static_cast<unsigned long long>(max) + 1));
}

}  // namespace

long BgMainInterval() {
  long interval = Props(false, false).getTime(PN::BGMAIN_INTERVAL, 's', 30);
  if (interval < 5) return 5;
  if (interval > 3600) return 3600;
  return interval;
}

void CheckDataDir(const char* dir) {
  LoggerPtr lg = getLogger(kLogger);
  Properties& props = Props(false, false);
  unsigned long long level = props.getUInt(PN::TORVICD_DATADIR_FULL_WARN_LEVEL, 51200);
  bool spaceOk = true;
  unsigned long long freeKb = 0;
  if (GetFreeSpaceSize(dir, freeKb) == 0 && level != 0) {
    if (freeKb > level) {
      TORVIC_LOG(lg, Logger::DEBUG, "Free space left in idlinkd data dir %s is %lld Kbytes", dir,
                 static_cast<long long>(freeKb));
    } else {
      TORVIC_LOG(lg, Logger::WARN,
                 "Free space left in idlinkd data dir %s is %lld Kbytes, which is lower than the "
                 "warning level of %lld Kbytes",
                 dir, static_cast<long long>(freeKb), static_cast<long long>(level));
      spaceOk = false;
    }
  }
  if (gNoCacheMode.isSet() && !props.getBool(PN::TORVICD_CACHE_DISABLE, false)) {
    TORVIC_LOG(lg, Logger::WARN, "idlinkd is running in cache disabled mode");
    if (spaceOk) {
      TORVIC_LOG(lg, Logger::DEBUG, "Recover from cache disabled mode");
      gNoCacheMode.reset();
    }
  }
  if (rewriteSettingFiles() != 0)
    TORVIC_LOG(lg, Logger::WARN, "Not all settings are saved in data directory");
}

bool MainCycle::run(time_t now, ADAgent* agent) {
  LoggerPtr lg = getLogger(kLogger);
  Properties& props = Props(false, false);
  AgentServices& services = AgentServices::Get();
  TORVIC_LOG(lg, Logger::DEBUG,
             "now = %s, nextPasswordChange: %s, lastChkDatadir: %s, lastDnsRefresh: %s, "
             "lastAgeBinding: %s, lastHeartBeat: %s",
             T(now).c_str(), T(nextPasswordChange).c_str(), T(lastChkDatadir).c_str(),
             T(lastDnsRefresh).c_str(), T(lastAgeBinding).c_str(), T(lastHeartBeat).c_str());
  if (now < 0) {
    TORVIC_LOG(lg, Logger::ERROR, "time() error in scheduler, going back to sleep");
    return true;
  }
  if (now < lastChkDatadir || now < lastDnsRefresh || now < lastAgeBinding || now < lastHeartBeat) {
    TORVIC_LOG(lg, Logger::WARN, "Time ran backwards, scheduler will reset all tasks");
    lastChkDatadir = lastDnsRefresh = lastAgeBinding = lastHeartBeat = 0;
  }

  Logger::SetThreadName("bg-MAIN:reapChildren");
  try {
    spawnfv_reap();
  } catch (const TORVICException&) {
    TORVIC_LOG(lg, Logger::DEBUG, "Cannot reap children");
  }
  Logger::SetThreadName("bg-MAIN:netstate");
  services.refreshNetworkState(agent);
  Logger::SetThreadName("bg-MAIN:timesync");
  try {
    TimeSyncScheduler::getScheduler()->syncIfScheduled();
  } catch (const TORVICException& e) {
    TORVIC_LOG(lg, Logger::WARN, "Time not set: %s", e.what());
  }

  long changeDays = props.getTime(PN::KRB5_PASSWORD_CHANGE_DAYS, 'd', 28);
  if (changeDays != 0 && now > nextPasswordChange) {
    Logger::SetThreadName("bg-MAIN:machinepw");
    try {
      long offsetMax = props.getTime(PN::KRB5_PASSWORD_CHANGE_OFFSET_INTERVAL, 'h', 8);
      long long offset = RandomOffset(offsetMax);
      nextPasswordChange = static_cast<long long>(TimedPasswordChange(agent)) + offset;
      TORVIC_LOG(lg, Logger::DEBUG, "Next password change at %s",
                 zolt::CTimeText(static_cast<time_t>(nextPasswordChange)).c_str());
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "computer password change failed: %s", e.what());
      nextPasswordChange = now + 3600;
    }
  }
  long aging = props.getTime(PN::BINDING_AGING_INTERVAL, 's', 30);
  if (aging > 0 && now - lastAgeBinding >= aging) {
    StepName name("bg-MAIN:ageBindings");
    services.ageBindings();
    lastAgeBinding = now;
  }
  long heartbeat = props.getTime(PN::HEARTBEAT_INTERVAL, 'm', 0);
  if (heartbeat > 0 && now - lastHeartBeat >= heartbeat) {
    StepName name("bg-MAIN:EmitHeartBeatMsg");
    EmitHeartBeatMsg();
    lastHeartBeat = now;
  }
  long datadir = props.getTime(PN::TORVICD_DATADIR_CHECK_INTERVAL, 'm', 5);
  if (datadir > 0 && now - lastChkDatadir > datadir) {
    Logger::SetThreadName("bg-MAIN:chkDatadirFreespace");
    CheckDataDir(kDataDir);
    lastChkDatadir = now;
  }
  if (ShutdownInProgress()) return false;
  long dns = props.getTime(PN::DNS_REFRESH_INTERVAL, 's', 0);
  if (dns > 0 && now - lastDnsRefresh > dns) {
    Logger::SetThreadName("bg-MAIN:dnsRefresh");
    try {
      DynamicDnsUpdate();
      lastDnsRefresh = now;
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Refresh dns record failed , %s", e.what());
    }
  }
  return true;
}

bool SecondCycle::run(time_t now, ADAgent* agent) {
  LoggerPtr lg = getLogger(kLogger);
  Properties& props = Props(false, false);
  AgentServices& services = AgentServices::Get();
  TORVIC_LOG(lg, Logger::DEBUG,
             "now = %s, lastKrb5Renew: %s, lastCacheCleanup: %s, lastPrevalidate: %s, "
             "lastPJRefresh: %s, lastKrb5CacheCleanup: %s",
             T(now).c_str(), T(lastKrb5Renew).c_str(), T(lastCacheCleanup).c_str(),
             T(lastPrevalidate).c_str(), T(lastPJRefresh).c_str(),
             T(lastKrb5CacheCleanup).c_str());
  if (now < 0) {
    TORVIC_LOG(lg, Logger::ERROR, "time() error in scheduler, going back to sleep");
    return true;
  }
  if (now < lastKrb5Renew || now < lastCacheCleanup || now < lastPrevalidate ||
      now < lastPJRefresh || now < lastKrb5CacheCleanup) {
    TORVIC_LOG(lg, Logger::WARN, "Time ran backwards, scheduler will reset all tasks");
    lastKrb5Renew = lastCacheCleanup = lastPrevalidate = lastPJRefresh = lastKrb5CacheCleanup = 0;
  }

  long renew = props.getTime(PN::KRB5_CACHE_RENEW_INTERVAL, 'h', 4);
  if (ShutdownInProgress()) return false;
  if (renew > 0 && now - lastKrb5Renew > renew) {
    Logger::SetThreadName("bg-SECOND:krb5renew");
    try {
      services.renewKrb5Credentials(agent);
      lastKrb5Renew = now;
    } catch (const KerberosException& e) {
      TORVIC_LOG(lg, Logger::DEBUG, "Krb5 Cache renewal failed with error = %d, %s", e.rc(),
                 KerbMessage(e.rc(), "Krb5 Cache renewal").c_str());
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::DEBUG, "Krb5 Cache renewal failed , %s", e.what());
    }
  }
  if (ShutdownInProgress()) return false;
  long cleanup = props.getTime(PN::TORVICD_CACHE_CLEANUP_INTERVAL, 'm', 10);
  if (cleanup > 0 && now - lastCacheCleanup > cleanup) {
    Logger::SetThreadName("bg-SECOND:cacheCleanup");
    try {
      CacheCleanUp();
      lastCacheCleanup = now;
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Cache cleanup failed , %s", e.what());
    }
  }
  if (ShutdownInProgress()) return false;
  long prevalidate = props.getTime(PN::PREVALIDATE_INTERVAL, 'h', 8);
  if (prevalidate > 0 && now - lastPrevalidate > prevalidate) {
    Logger::SetThreadName("bg-SECOND:prevalidate");
    try {
      ADAgent* a = services.agent();
      if (a != nullptr) services.updateUserServiceTickets(a);
      lastPrevalidate = now;
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Refreshing prevalidated account information failed , %s",
                 e.what());
    }
  }
  if (ShutdownInProgress()) return false;
  long ccClean = props.getTime(PN::KRB5CC_CLEAN_INTERVAL, 'm', 30);
  if (ccClean > 0 && now - lastKrb5CacheCleanup > ccClean) {
    Logger::SetThreadName("bg-SECOND:krb5cacheclean");
    try {
      services.cleanCCaches();
      lastKrb5CacheCleanup = now;
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Krb5 user credentials cache cleanup failed , %s", e.what());
    }
    try {
      services.cleanUnusedInfiniteRenewalUserKeytab();
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::WARN, "Unused user keytab files (infinite renewal) cleanup failed : %s.",
                 e.what());
    }
  }
  if (ShutdownInProgress()) return false;
  long azman = props.getTime(PN::AZMAN_REFRESH_INTERVAL, 'm', 30);
  long pj = props.getTime(PN::PJ_REFRESH_INTERVAL, 'm', static_cast<unsigned int>(azman / 60));
  if (pj > 0 && now - lastPJRefresh >= pj) {
    Logger::SetThreadName("bg-SECOND:pjRefresh");
    services.scheduleRulesRefresh("bg-SECOND:pjRefresh", now, false, false);
    lastPJRefresh = now;
  }
  return true;
}

}  // namespace torvic
