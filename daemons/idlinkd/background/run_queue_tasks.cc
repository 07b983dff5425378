#include "daemons/idlinkd/background/run_queue_tasks.h"

#include <stdint.h>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/krb5_conf_refresh.h"
#include "daemons/idlinkd/background/update_os.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_kcm.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {
const char* const kLogger = "daemon.main";
}

const std::string AltUPNUpdate::g_id = "AltUPNUpdate";

AltUPNUpdate::AltUPNUpdate() { setTimeout(); }

void AltUPNUpdate::setTimeout() {
  long interval = torvic::Props().getTime(torvic::PN::ALT_UPN_UPDATE_INTERVAL, 's', 0);
  due_ = interval > 0 ? zolt::Now() + interval : NEVER_TIME;
}

bool AltUPNUpdate::periodic() { return ShutdownInProgress() == 0; }

void AltUPNUpdate::run() {
  try {
    torvic::AgentServices& services = torvic::AgentServices::Get();
    torvic::ADAgent* agent = services.agent();
    if (agent != nullptr) services.updateLocalAltUPNAndKset(agent);
  } catch (const std::exception& e) {
    TORVIC_LOG(torvic::getLogger(kLogger), torvic::Logger::DEBUG, "Caught exception: %s",
               e.what());
  }
}

void Krb5ConfUpdate::run() { checkKcmAndUpdateKrbConfig(); }

void checkKcmAndUpdateKrbConfig() {
  try {
    torvic::checkKcmAndUpdateKrbConfig();
  } catch (const TORVICException& e) {
    TORVIC_LOG(torvic::getLogger(kLogger), torvic::Logger::WARN,
               "Cannot fit the Kerberos configuration to the credential cache manager: %s",
               e.what());
  }
}

namespace torvic {

UpdateInfoToComputerObj::UpdateInfoToComputerObj(long delay)
    : DueTask("UpdateInfoToComputerObj", zolt::Now() + delay) {}

void UpdateInfoToComputerObj::run() { QUpdateInfo2ComputerObject(); }

TrustUpdate::TrustUpdate(const std::string& id, long delay) : DueTask(id, zolt::Now() + delay) {}

void TrustUpdate::run() { UpdateTrustInfoAndKrb5Conf(); }

BackgroundReconnect::BackgroundReconnect(const std::string& id, int delay, ADAgent* agent)
    : DueTask(id, zolt::Now() + delay), agent_(agent) {}

void BackgroundReconnect::run() { DynamicDnsUpdate(); }

void DynamicDnsUpdate() { AgentServices::Get().dynamicDnsUpdate(); }

void QRefreshBindingsEvent(bool soon) {
  if (ShutdownInProgress()) return;
  // The delay passes through 32 bits, as the interval setting always has.
  int32_t delay = soon ? 5
                       : static_cast<int32_t>(
                             Props().getTime(PN::BINDING_REFRESH_INTERVAL, 'm', 30));
  if (delay == 0) return;
  TimeQueue::postEvent("RefreshBindings", delay, RefreshBindingsEvent, nullptr, true, false,
                       MAIN_RUN_QUEUE);
}

void QUpdateOSEvent() {
  if (ShutdownInProgress()) return;
  int32_t delay = static_cast<int32_t>(Props().getTime(PN::UPDATEOS_INTERVAL, 's', 30));
  TimeQueue::postEvent("UpdateOS", delay, UpdateOSEvent, nullptr, true, false, MAIN_RUN_QUEUE);
}

void QDnsBackgroundEvent(long delay) {
  if (ShutdownInProgress()) return;
  TimeQueue::postEvent("DnsBackground", delay, DnsBackgroundEvent, nullptr, true, false,
                       MAIN_RUN_QUEUE);
}

void RefreshBindingsEvent(void*) {
  AgentServices& services = AgentServices::Get();
  ADAgent* agent = services.agent();
  if (agent == nullptr) return;
  QRefreshBindingsEvent(services.refreshBindings(agent));
}

void UpdateOSEvent(void*) {
  if (AgentServices::Get().agent() != nullptr) UpdateOS();
}

void DnsBackgroundEvent(void*) { QDnsBackgroundEvent(AgentServices::Get().dnsBackground()); }

void QUpdateInfo2ComputerObject() {
  if (ShutdownInProgress()) return;
  AgentServices& services = AgentServices::Get();
  ADAgent* agent = services.agent();
  if (agent != nullptr) {
    std::string dc = agent->getServer();
    std::string connector;
    try {
      connector = CloudConnectorLocator::GetCloudConnectorLocator().getCurrentConnector();
    } catch (const CloudConnectorException&) {
      // No directory agent for the locator yet: no connector in use.
    }
    services.updateInfo2ComputerObject(agent, &dc, &connector);
  }
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, false, 0);
  if (queue == nullptr) return;
  long interval = Props().getTime(PN::DEPLOY_REPORT_UPDATE_INTERVAL, 'h', 1);
  if (interval == 0) {
    TORVIC_LOG(getLogger(kLogger), Logger::INFO,
               "Background task of updating DC and connector information to computer object has "
               "been suspended due to the interval being set to 0.");
    return;
  }
  try {
    queue->post(QueueAblePtr(new UpdateInfoToComputerObj(interval)));
  } catch (const EndOfFileException&) {
    // The queue is shutting down.
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::WARN, "UpdateInfoToComputerObj failed: %s", e.what());
  }
}

}  // namespace torvic
