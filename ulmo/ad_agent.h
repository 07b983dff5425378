// The domain agent: the process's one link to its Active Directory domain.
//
// It finds the domain controllers (DNS SRV records of the domain, a static
// list from the settings as fall-back), authenticates as the machine from
// its keytab and keeps an LDAP binding to one controller, bound with SASL
// GSSAPI. Directory reads go through search(); a dropped connection is
// reconnected once at once and afterwards at most every reconnect interval,
// so a domain that has gone away costs a look-up no more than one quick
// failure. While no controller can be reached, reads throw an LDAPException
// that IsServerUnavailable() (LDAPBinding::isServerUnavailableException)
// recognises, and isConnected() is false; refreshBindings() (the daemon's
// periodic task) or the next read after the interval brings the binding back.
//
// Thread-safe: reads are serialised on the binding; the state flags and the
// network state are read without waiting for a read in progress.
#ifndef OSTREL_ULMO_AD_AGENT_H
#define OSTREL_ULMO_AD_AGENT_H

#include <time.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"
#include "ulmo/guid.h"
#include "ulmo/host_port.h"
#include "ulmo/network_state.h"
#include "ulmo/sid.h"

namespace torvic {

class LdapBinding;
struct IpAddress;
class MachineCredentials;
class TorvicCache;

// What the agent is told; FromSettings() reads it from torvic::Props().
struct ADAgentConfig {
  std::string domain;            // DNS name of the joined domain
  HostPortList staticDcs;        // fall-back controllers ("host[:port]")
  bool useDns = true;            // look for SRV records first
  std::string keytab;            // "" for the Kerberos library's default
  std::string machinePrincipal;  // "" for "<SHORTHOST>$@<DOMAIN in upper case>"
  int connectTimeout = 10;       // seconds
  int bindTimeout = 30;
  int searchTimeout = 60;
  int pageSize = 500;          // entries per page of a search
  int reconnectInterval = 30;  // seconds between reconnect attempts of reads

  static ADAgentConfig FromSettings();
  std::string realm() const;
  std::string principal() const;
};

// True for the failures that mean "the directory cannot be reached now":
// LDAPBinding::isServerUnavailableException, or BaseException BE_NETWORK_ERROR.
// Callers answer from their caches then.
bool IsServerUnavailable(const std::exception& e);

class ADAgent {
 public:
  // The process-wide agent. Without one: created from the settings and
  // authenticated when `create` is true (KerberosException, and no agent,
  // when the keytab does not work), else null when `allowNull`, else
  // BaseException BE_NOT_JOINED.
  static ADAgent* GetADAgent(bool create = false, bool allowNull = true);
  // Shuts the process-wide agent down and deletes it.
  static void DeleteADAgent();

  explicit ADAgent(const ADAgentConfig& config);
  ~ADAgent();
  ADAgent(const ADAgent&) = delete;
  ADAgent& operator=(const ADAgent&) = delete;

  // Gets the machine's ticket from the keytab: true when it has one, false
  // when no KDC answers (not an error: the domain is away); KerberosException
  // when the keytab does not work.
  bool authenticate();
  // Authenticates (BaseException BE_PROCESS_AUTHENTICATION when the keytab
  // does not work) and binds to the first controller that answers. No
  // controller or KDC reachable is not an error: the agent starts
  // disconnected. A domain that is
  // not set gives BaseException BE_NOT_JOINED.
  void start();
  // Drops the binding; every later read fails. Idempotent.
  void shutdown();

  bool isStartupComplete() const { return started_.load(); }
  bool isStartingUp() const { return startingUp_.load(); }
  bool isShuttingDown() const { return shuttingDown_.load(); }

  // The last attempt to reach a controller worked.
  bool isNetworkHealthy() const { return netState_.isConnected(); }
  // A binding to a controller is open.
  bool isConnected() const { return connected_.load(); }
  // Started, not shutting down and connected.
  bool isConnectionHealthy() const;

  // Tests a connected binding (the root DSE must answer), reconnects when
  // it fails or is gone (rediscovering the controllers), and binds anew when
  // the machine ticket nears its end. True when the agent is still
  // disconnected, so the caller should try again soon.
  bool refreshBindings();
  // Drops the binding (network change); the next read or refresh reconnects.
  void disconnectBindings();
  // Closes a binding that has not been used for `maxIdle` seconds or more
  // (0 or less: none is closed), before the controller drops it on its own.
  // The agent stays connected: the next read opens a new binding at once.
  // A binding in use is left alone. True when it closed one.
  bool ageBindings(long maxIdle);
  // Checks that the controller in use still accepts connections (a TCP
  // connection to its LDAP port within the connect time-out, without
  // waiting for reads in progress). When it does not, the binding is dropped
  // and the agent is disconnected; the next read or refresh looks for a
  // controller again. Nothing to check while disconnected. True when the
  // agent is (still) connected.
  bool refreshNetworkState();
  // Makes the next bind obtain a fresh machine ticket.
  void expireTicket();

  const ADAgentConfig& config() const { return config_; }
  std::string getDomain() const { return config_.domain; }
  // The controller in use, "" when disconnected.
  std::string getServer() const { return netState_.server(); }
  // The domain's naming context ("DC=example,DC=test"), "" before a bind.
  std::string getBaseDN() const;
  // The machine's computer object, null before a bind found it.
  Guid getGUID() const;
  NetworkState& getNetworkState() { return netState_; }
  // The directory site of this host, as found when the agent last connected
  // to a controller (site.h); "" when unknown.
  std::string site() const;
  // Finds the site of `addresses` on the current binding (site.h's
  // LookupSite), connecting first when needed; directory failures pass on.
  std::string lookupSite(const std::vector<IpAddress>& addresses);

  void setDCCache(TorvicCache* cache) { dcCache_ = cache; }
  TorvicCache* getDCCache() const { return dcCache_; }
  void setGCCache(TorvicCache* cache) { gcCache_ = cache; }
  TorvicCache* getGCCache() const { return gcCache_; }

  // The object with that GUID or SID (the directory's "<GUID=...>" and
  // "<SID=...>" names), through the object cache like the helpers'
  // look-ups (see ulmo/object_helpers.h); null when no object has it.
  // `attrs` empty: all attributes.
  ADObject find(const Guid& guid, const std::vector<std::string>& attrs, const CacheOps& ops);
  ADObject find(const SID& sid, const std::vector<std::string>& attrs, const CacheOps& ops);

  // Reads objects from the domain controller: `base` "" is the naming
  // context; scope 0 base, 1 one level, 2 subtree; `attrs` empty: all.
  // Throws an LDAPException with LDAP_SERVER_DOWN or LDAP_TIMEOUT when no
  // controller answers, the LDAP exceptions of other refusals as they are.
  std::vector<ADObject> search(const std::string& filter, const std::vector<std::string>& attrs,
                               const std::string& base = std::string(), int scope = 2);

 private:
  // A base read of the object named `name` ("<GUID=...>"), null when absent.
  ADObject findByName(const std::string& key, const std::string& name,
                      const std::vector<std::string>& attrs, const CacheOps& ops);
  // Requires bindMtx_. Tries the controllers in order; false when none works.
  bool connectLocked(std::string* why);
  // Requires bindMtx_. Reconnects when allowed by the interval.
  void ensureBoundLocked();
  // Requires bindMtx_. Publishes the binding's state to isConnected(): a
  // binding closed for idleness still counts as connected.
  void syncConnectedLocked();
  // Requires bindMtx_ and a bound binding_. Finds and stores the site.
  void updateSiteLocked(const HostPort& dc);

  const ADAgentConfig config_;
  Guid guid_;
  NetworkState netState_;
  std::unique_ptr<MachineCredentials> creds_;
  mutable std::mutex bindMtx_;
  std::unique_ptr<LdapBinding> binding_;
  std::atomic<bool> connected_{false};
  mutable std::mutex baseMtx_;
  std::string baseDN_;
  time_t lastAttempt_ = 0;
  time_t lastUsed_ = 0;      // last read on the binding (bindMtx_)
  bool idleClosed_ = false;  // the binding was closed for idleness (bindMtx_)
  HostPort currentDc_;       // the controller of the binding (baseMtx_)
  std::string site_;         // (baseMtx_)
  std::atomic<bool> started_{false};
  std::atomic<bool> startingUp_{false};
  std::atomic<bool> shuttingDown_{false};
  TorvicCache* dcCache_ = nullptr;
  TorvicCache* gcCache_ = nullptr;
};

}  // namespace torvic

#endif
