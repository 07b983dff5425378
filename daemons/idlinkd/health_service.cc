// Health information of the client connection base: the first problem of
// the host, for the health answers of both protocols.
#include "daemons/idlinkd/ipc_client.h"
#include "platform/libulmo/sys_status.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

void IPCClient::systemHealthInfo(SysStatusMap& status) {
  if (!IsNetworkUp()) {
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

}  // namespace torvic
