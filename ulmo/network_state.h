// What the directory agent knows about its reach to the domain: the domain
// controllers found, the one in use, and whether the last attempt to reach
// the directory worked. Shared by the agent's threads; every member locks.
#ifndef OSTREL_ULMO_NETWORK_STATE_H
#define OSTREL_ULMO_NETWORK_STATE_H

#include <time.h>

#include <mutex>
#include <string>

#include "ulmo/host_port.h"

namespace torvic {

class NetworkState {
 public:
  struct Snapshot {
    bool connected = false;
    std::string server;        // domain controller in use, "" when none
    HostPortList dcs;          // candidates, in the order they are tried
    HostPortList kdcs;         // Kerberos servers found by DNS
    time_t lastConnected = 0;  // time of the last successful bind
    time_t lastFailure = 0;    // time of the last failure to reach a DC
    std::string lastError;     // its reason
    unsigned failures = 0;     // failures since the last success
  };

  void setCandidates(const HostPortList& dcs, const HostPortList& kdcs);
  void connected(const std::string& server);
  void failed(const std::string& reason);
  // Drops the connection on purpose (network change, shutdown); not a failure.
  void disconnected();

  bool isConnected() const;
  std::string server() const;
  Snapshot snapshot() const;

 private:
  mutable std::mutex mtx_;
  Snapshot s_;
};

}  // namespace torvic

#endif
