#include "daemons/idlinkd/background/krb5_conf_refresh.h"

#include <new>
#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/background.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {
const char* const kLogger = "daemon.main";
// Stored setting of the alternative UPN suffixes.
const char* const SETTING_ALTUPN = "altupn";
}  // namespace

bool updateKrb5Conf(ADAgent* agent) {
  static bool lastDomMapSuccess = false;
  LoggerPtr lg = getLogger(kLogger);
  Properties& props = Props(false, false);
  std::string file = props.getProperty(PN::KRB5_CONFFILE_NAME, KRB5_CONFFILE_DEFAULT);
  if (ShutdownInProgress()) return true;
  AgentServices& services = AgentServices::Get();
  bool ok = false;
  try {
    TORVIC_LOG(lg, Logger::INFO, "Start trusted domain discovery");
    size_t domains = 0;
    ok = services.updateDomainInfoMap(agent, &domains);
    TORVIC_LOG(lg, Logger::INFO, "Trusted domain discovery complete %s: %d domains found",
               ok ? "" : "(with errors)", static_cast<int>(domains));
    std::string altupn;
    try {
      altupn = loadSetting(SETTING_ALTUPN, true);
    } catch (const std::exception&) {
      altupn.clear();  // an unreadable store counts as empty
    }
    if (ok || altupn.empty()) {
      TORVIC_LOG(lg, Logger::INFO, "Updating ALTUPN suffix list...");
      services.updateAltUPNSuffixList(agent);
    }
    if (ok && !lastDomMapSuccess && domains > 1) {
      TORVIC_LOG(lg, Logger::INFO, "Have new domain info map: flushing all negative objects");
      if (agent->getDCCache() != nullptr)
        agent->getDCCache()->flushOld(0, true, [] { return ShutdownInProgress() != 0; });
      if (agent->getGCCache() != nullptr)
        agent->getGCCache()->flushOld(0, true, [] { return ShutdownInProgress() != 0; });
    }
    lastDomMapSuccess = ok;
    if (props.getBool(PN::KRB5_TORVICD_AUTOEDIT, defaultKrb5Autoedit())) {
      services.updateKrb5ConfWithDomains(agent);
    } else {
      TORVIC_LOG(lg, Logger::DEBUG, "Skipping krb5.conf file configuration.");
    }
    return ok;
  } catch (const TryAgainException& e) {
    TORVIC_LOG(lg, Logger::WARN, "Delay %s update, %s", file.c_str(), e.what());
  } catch (const KerberosException& e) {
    TORVIC_LOG(lg, Logger::ERROR, "update %s failed with error = %d, %s", file.c_str(), e.rc(),
               KerbMessage(e.rc(), "Krb5 Config file update").c_str());
  } catch (const TORVICException& e) {
    TORVIC_LOG(lg, Logger::ERROR, "update %s failed, %s", file.c_str(), e.what());
  } catch (const std::bad_alloc& e) {
    TORVIC_LOG(lg, Logger::ERROR, "Ran out of memory for flushing old cache:%s", e.what());
  }
  return ok;
}

void UpdateTrustInfoAndKrb5Conf() {
  ADAgent* agent = AgentServices::Get().agent();
  bool ok = false;
  if (agent != nullptr) ok = updateKrb5Conf(agent);
  if (ShutdownInProgress()) return;
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, false, 0);
  if (queue == nullptr) return;
  Properties& props = Props(false, false);
  long delay = ok ? props.getTime(PN::KRB5_CONF_UPDATE_INTERVAL, 'h', 8)
                  : props.getTime(PN::KRB5_CONF_UPDATE_FAIL_INTERVAL, 's', 600);
  if (delay < 0) delay = ok ? 28800 : 600;
  if (delay == 0) return;
  try {
    queue->post(QueueAblePtr(new TrustUpdate("TrustUpdate", delay)));
  } catch (const std::exception&) {
    // The chain ends until a start-up or a cache-flush request refreshes again.
  }
}

}  // namespace torvic
