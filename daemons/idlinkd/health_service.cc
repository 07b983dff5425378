#include "daemons/idlinkd/health_service.h"

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/front/peer_identity.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("daemon.ipcclient"); }

}  // namespace

void HealthService::systemHealthInfo(SysStatusMap& status) {
  if (!RecentNetworkUp()) {
    status.init(ECID_DNS_UNAVAILABLE, -1, "", QHN_ERR_NETWORK, QHN_CODE_NETWORK_DOWN,
                VALIDATION_NETWORK_DOWN, "");
    return;
  }
  if (agent_ == nullptr || !agent_->isConnectionHealthy()) {
    status.init(ECID_BASE, -1, "", QHN_ERR_DIRECTORY, QHN_CODE_NOT_CONNECTED,
                VALIDATION_NOT_CONNECTED, "");
    return;
  }
  SysStatusMap unhealthy = FindUnhealthySubSystem();
  if (unhealthy.hasError()) status = unhealthy;
}

void HealthService::networkChange() {
  TORVIC_LOG(Log(), Logger::DEBUG, "Network Change");
  // It drops every directory connection of the daemon: root only.
  if (peer_.uidOrUnknown() != 0) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "networkChange: permission denied");
  }
  DnsFlush();
  if (agent_ == nullptr) {
    TORVIC_LOG(Log(), Logger::DEBUG, "networkChange: no directory agent to reconnect");
    return;
  }
  agent_->disconnectBindings();
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, false, 0);
  if (queue == nullptr) {
    DynamicDnsUpdate();
    return;
  }
  try {
    queue->post(QueueAblePtr(new BackgroundReconnect("NetChange", 5, agent_)));
  } catch (const EndOfFileException&) {
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "networkChange: %s", e.what());
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Attempting to reconnect after network change");
  AgentServices::Get().ageBindings();
}

}  // namespace torvic
