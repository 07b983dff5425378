// What the directory agent knows about its reach to the domain: the domain
// controllers found, the one in use, and whether the last attempt to reach
// the directory worked. Shared by the agent's threads; every member locks.
#ifndef OSTREL_PLATFORM_LIBULMO_NETWORK_STATE_H
#define OSTREL_PLATFORM_LIBULMO_NETWORK_STATE_H

#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/domain_info.h"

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

  // ---- Known domains and their controllers (domain_info.cc) ----
  // The domain map as the last discovery left it (empty before one).
  DomainMap getDomainMap() const;
  void setDomainMap(const DomainMap& map);
  // Controllers of `domain`: service type 0 domain controllers
  // ("_ldap._tcp.dc._msdcs.<domain>"; for the joined domain the agent's
  // candidates when DNS has none), 1 global catalogs ("_gc._tcp.<domain>").
  // `max` limits the count (0: all); `refresh` asks DNS again instead of
  // using an answer of the last five minutes. Empty for an invalid name.
  HostPortList getDCsForDomain(const std::string& domain, int serviceType, unsigned max,
                               bool refresh);
  // What the controller `name` answered to a netlogon ping (the answer of
  // the last five minutes, else a new ping); with `anyDc` the name may also
  // be a domain's, answered by the first of its controllers that answers.
  // Null when nothing answered or the name is not a valid DNS name.
  std::shared_ptr<const DCInfo> getDCInfo(const std::string& name, bool anyDc);
  // The last answer of the controller `name`, however old, without a ping;
  // null when it never answered.
  std::shared_ptr<const DCInfo> lastDCInfo(const std::string& name);
  // The controller recorded for `domain`: the one in use when it is of that
  // domain, else the first of getDCsForDomain (serviceType, one, `refresh`);
  // "" when none is known. `anySite` is accepted for the callers and not
  // used.
  std::string getDCFromKset(const std::string& domain, int serviceType, bool refresh,
                            bool anySite);
  // The state as text: connection, server, candidates, the last failure.
  std::string dump() const;
  // Forgets the controller lists and ping answers kept so far: the next
  // look-ups ask DNS and the controllers again.
  void flush();

 private:
  mutable std::mutex mtx_;
  Snapshot s_;
  struct DcList {
    time_t when = 0;
    HostPortList hosts;
  };
  mutable std::mutex domMtx_;
  DomainMap domains_;
  std::map<std::pair<std::string, int>, DcList> dcLists_;
  std::map<std::string, std::shared_ptr<const DCInfo>> dcInfo_;
};

}  // namespace torvic

#endif
