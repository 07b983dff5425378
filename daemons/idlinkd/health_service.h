// Health of the host for a connection's client: the first problem of the
// host for the health answers of both protocols, and the request that the
// network has changed.
#ifndef OSTREL_IDLINKD_HEALTH_SERVICE_H
#define OSTREL_IDLINKD_HEALTH_SERVICE_H

namespace torvic {

class ADAgent;
class SysStatusMap;
struct PeerIdentity;

class HealthService {
 public:
  // `peer` outlives the service.
  HealthService(ADAgent* agent, const PeerIdentity& peer) : agent_(agent), peer_(peer) {}
  HealthService(const HealthService&) = delete;
  HealthService& operator=(const HealthService&) = delete;

  // Fills `status` with the host's first problem: network down, directory
  // agent not connected, or an unhealthy subsystem; unchanged when healthy.
  void systemHealthInfo(SysStatusMap& status);
  int getNetworkStatus() { return 0; }
  // Drops every directory connection and reconnects in the background.
  // Only root may ask (BaseException 1009 otherwise).
  void networkChange();

 private:
  ADAgent* agent_;
  const PeerIdentity& peer_;
};

}  // namespace torvic

#endif
