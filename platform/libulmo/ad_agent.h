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
#ifndef OSTREL_PLATFORM_LIBULMO_AD_AGENT_H
#define OSTREL_PLATFORM_LIBULMO_AD_AGENT_H

#include <sys/types.h>
#include <time.h>

#include <krb5/krb5.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/credential_store.h"
#include "platform/libulmo/network_state.h"
#include "platform/libulmo/objects/ad_user.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_shredder.h"

class KerberosContext;
class KerberosTicket;

namespace torvic {

class LdapConnection;
struct IpAddress;
struct PacInfo;
class MachineCredentials;
class MachineTicket;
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

// What one of the agent's directory bindings reports: open, closed by
// binding ageing (ageBindings; the next read opens it again) or neither, and
// the controller it is (or was last) bound to.
class ADBindingState {
 public:
  ADBindingState(bool connected, bool idle, const std::string& server)
      : connected_(connected), idle_(idle), server_(server) {}
  bool isConnected() const { return connected_; }
  bool isIdle() const { return idle_; }
  const std::string& getServerName() const { return server_; }

 private:
  bool connected_;
  bool idle_;
  std::string server_;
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
  // BaseException BE_NOT_JOINED. Creating it installs the process's time
  // synchronisation with the domain (time_sync.h).
  static ADAgent* GetADAgent(bool create = false, bool allowNull = true);
  // Shuts the process-wide agent down and deletes it.
  static void DeleteADAgent();

  explicit ADAgent(const ADAgentConfig& config);
  ~ADAgent();
  // Names of the users logged in on the host now (utmpx user processes).
  std::set<std::string> getCurrentUsers() const;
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
  // The agent's state as text: domain, principal, connection, server.
  std::string dump() const;

  bool isStartupComplete() const { return started_.load(); }
  bool isStartingUp() const { return startingUp_.load(); }
  bool isShuttingDown() const { return shuttingDown_.load(); }

  // The last attempt to reach a controller worked.
  bool isNetworkHealthy() const { return netState_.isConnected(); }
  // A binding to a controller is open.
  bool isConnected() const { return connected_.load(); }
  // Started, not shutting down and connected.
  bool isConnectionHealthy() const;

  // The bindings to the domain controller and to the global catalog. The
  // agent keeps one binding, to a controller that serves both, so the two
  // report the same; neither waits for a read in progress.
  ADBindingState getDCBinding() const;
  ADBindingState getGCBinding() const { return getDCBinding(); }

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
  // Obtains a fresh machine ticket from the keytab now; on failure
  // (KerberosException) the current ticket stays in use.
  void renewTicket();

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

  // The agent's own Kerberos context, made on first use from the system's
  // Kerberos configuration (KerberosException when it cannot be). Shared by
  // every thread: take its mutex, or work on a clone().
  KerberosContext& getKerberosContext();
  // Writes `creds` of `user` into the user's credential cache `ccname`,
  // owned by uid and gid (Krb5CredentialsCache::writeUserCCache), on a clone
  // of the agent's context; an empty `ccname` becomes a new cache's name
  // (newUserCCacheName), handed back. Throws KerberosException.
  void updateUserCCache(const std::string& user, krb5_creds* creds, uid_t uid, gid_t gid,
                        std::string& ccname);

  // The spoofing test of a user's TGT (ad_agent_pac.cc): `tgt` must be
  // `principal`'s, the KDC must issue with it a ticket for this host's own
  // principal that the host keytab decrypts, and that ticket's PAC must carry
  // a server checksum made with the host's key (krb5_pac_verify). `ticket`
  // receives the decrypted ticket. KerberosException otherwise.
  void verifyCredentials(krb5_context ctx, krb5_creds* tgt, const std::string& principal,
                         KerberosTicket& ticket);
  // The groups of the PAC of a verified ticket: each group SID of its logon
  // information that names a group in the cache or the directory (`ops`);
  // with options.replaceGroups the user's recorded groups become those,
  // acquired now and holding until options.time, and its Unix groups are
  // built and the user cached again. BadDataException for a malformed PAC.
  void parsePACInfo(ADObject& user, krb5_ticket* ticket, const ADUser::PACUpdateOptions& options,
                    const CacheOps& ops);
  // The update of parsePACInfo from decoded PAC information: the PAC must
  // name `user` (its user SID is the object's), else BaseException
  // BE_PAC_INVALID and nothing changes. True when the user's groups were
  // replaced (options.replaceGroups).
  bool validatePACAndUpdateUser(ADObject& user, const PacInfo& info,
                                const ADUser::PACUpdateOptions& options, const CacheOps& ops);

  // Checks the client's Kerberos application request `ticket` with the
  // host's keytab and returns the directory user of its client, a user of
  // the joined realm. The ticket must be for `service` ("" for any): the
  // first part of its server name, case ignored, or the machine's own
  // principal when the keytab holds a key of that service. `reply` (when given) is left empty:
  // no mutual authentication is answered. KerberosException for a ticket
  // the keytab does not open (a replay included), BadDataException for an
  // empty one or another service's, BaseException BE_INVALID_USER when the
  // client is no user here.
  ADObject getKerberosUser(const krb5_data& ticket, const std::string& service,
                           krb5_data* reply);
  // The users' Kerberos credentials kept after password checks and
  // changes, by uid (credential_store.h).
  CredentialStore& getCredentialStore() { return credStore_; }
  // Changes the password of the user `name` (found as findUserByName does)
  // from `oldPassword` to `newPassword` through the password service
  // (krb5_password.h), filling `creds` (when not null) with a TGT of the
  // new password. Returns the user read again from the directory (null
  // when it is gone). BaseException BE_INVALID_USER when there is no such
  // user, BE_INVALID_PASSWORD when the old password is wrong; the password
  // service's refusals (1009, 1013, 1014) and other Kerberos failures as
  // they come (ad_agent_password.cc).
  ADObject changeUserPassword(const std::string& name, SecretView newPassword,
                              SecretView oldPassword, krb5_creds* creds);
  // How the last scheduled change of the computer's password went, as text
  // for tools; set by the scheduler (ad_agent_password.cc).
  std::string pwdChangeStatus() const;
  void setPwdChangeStatus(const std::string& text);

  void setDCCache(TorvicCache* cache) { dcCache_ = cache; }
  TorvicCache* getDCCache() const { return dcCache_; }
  void setGCCache(TorvicCache* cache) { gcCache_ = cache; }
  TorvicCache* getGCCache() const { return gcCache_; }

  // The object with that GUID or SID (the directory's "<GUID=...>" and
  // "<SID=...>" names), through the object cache like the helpers'
  // look-ups (see platform/libulmo/object_helpers.h); null when no object has it.
  // `attrs` empty: all attributes.
  ADObject find(const Guid& guid, const std::vector<std::string>& attrs, const CacheOps& ops);
  ADObject find(const SID& sid, const std::vector<std::string>& attrs, const CacheOps& ops);

  // Saved service tickets of users (user_service_ticket.cc), for password
  // checks while the domain is away. The machine asks the KDC for a ticket
  // whose server is the user ("<account>@<REALM>"); the KDC encrypts it in
  // the user's key, which only the user's password (with the user's salt)
  // gives again. The KDC issues such tickets for accounts that may act as a
  // service (a servicePrincipalName); for others it refuses
  // (KerberosException).
  // The encoded ticket as hex text, for TORVIC_USER_SERVICE_TICKET.
  std::string getUserServiceTicket(const ADObject& user);
  // The salt of the user's keys as the KDC announces it ("" when its keys
  // take none), for TORVIC_USER_SALT.
  std::string getUserKDCSalt(const ADObject& user);
  // Checks the password with the user's saved ticket. Throws BaseException
  // BE_INVALID_PASSWORD when the password does not open it,
  // NotFoundException when the user has none, BadDataException when it is
  // not a ticket for that user, KerberosException for other failures.
  void validateUserServiceTicket(const std::string& name, SecretView password,
                                 const ADObject& user);
  // After a good password check: a saved ticket that this password does
  // not open was made before the password was changed; it is dropped from
  // the user (with its salt and change number), so the old password no
  // longer logs in through it and the next refresh fetches a new one. True
  // when it was dropped. A malformed ticket is dropped as well and its
  // BadDataException or KerberosException thrown.
  bool dropStaleUserServiceTicket(ADObject& user, SecretView password);
  // The same after a good cached check while the domain is away.
  void saveUserAuthInfoDisconnected(ADObject& user, SecretView password) {
    dropStaleUserServiceTicket(user, password);
  }
  // Replaces the saved ticket of every user in the object cache
  // (getDCCache()) that has one with a fresh ticket, its salt and the user's
  // uSNChanged, each user in one cache transaction. A user whose ticket
  // cannot be fetched keeps the one saved and is logged at WARN; the others
  // go on. Nothing is done without a cache or while disconnected. Cache read
  // failures are thrown (BaseException).
  void updateUserServiceTickets();

  // Reads objects from the domain controller: `base` "" is the naming
  // context; scope 0 base, 1 one level, 2 subtree; `attrs` empty: all.
  // Throws an LDAPException with LDAP_SERVER_DOWN or LDAP_TIMEOUT when no
  // controller answers, the LDAP exceptions of other refusals as they are.
  // `sdFlags` as LdapConnection::search's.
  std::vector<ADObject> search(const std::string& filter, const std::vector<std::string>& attrs,
                               const std::string& base = std::string(), int scope = 2,
                               int sdFlags = 0);

  // ---- Domains of the forest and of the trusts (ad_agent_domains.cc) ----
  // Discovers the known domains: the joined domain, the other domains of
  // its forest (the forest's cross references) and the domains it trusts
  // (its trustedDomain objects); publishes them in the network state's
  // domain map and the domain object list. True without errors; with
  // errors the joined domain is still known.
  bool updateDomainInfoMap();
  // One object per known domain, the joined domain first: DN, AD_CN (DNS
  // name), AD_NETBIOS_NAME or AD_FLAT_NAME, the trust values and the SID.
  // Discovers first when no discovery has succeeded yet.
  std::vector<ADObject> getDomainObjectList();
  // The known domain (its DNS name) whose SID is the domain part of `sid`
  // (the SID without its last sub-authority); "" when none is, or the
  // domains cannot be discovered now.
  std::string domainFromSID(const SID& sid);
  // The binding to `domain`: the agent's one binding (getDCBinding) for the
  // joined domain, else a binding that is neither connected nor idle (the
  // agent binds to no other domain).
  ADBindingState getBinding(const std::string& domain) const;
  // The forest of the joined domain (the joined domain until known).
  std::string getForest();
  // The domain is in the domain map (case is ignored); `refresh` discovers
  // again first when it is not.
  bool isKnownDomain(const std::string& domain, bool refresh);
  // Rewrites the managed part of the Kerberos configuration file
  // (torvic::PN::KRB5_CONFFILE_NAME; else the first file of KRB5_CONFIG,
  // else "/etc/krb5.conf") with the realms of the known domains and their
  // KDCs; see platform/libulmo/krb5_conf_edit.h.
  void updateKrb5ConfWithDomains();
  // The machine's ticket for further bindings (KerberosException).
  std::shared_ptr<MachineTicket> machineTicket();
  // A connection of the caller's own to the controller in use, bound as the
  // machine, or with the credentials of the cache `ccacheName` when given:
  // for long reads (a group policy load with its SYSVOL fetches) that must
  // not hold up the agent's binding. LDAPException LDAP_SERVER_DOWN while
  // the agent is disconnected; bind failures as LdapConnection::bind's.
  std::unique_ptr<LdapConnection> openConnection(const std::string& ccacheName = std::string());

  // ---- Settings reload (the daemon's reload request) ----
  // The cloud platform's session cookie of this computer's account, held
  // in memory only ("" when none); a reload empties it.
  std::string getMachineCookie() const;
  void updateMachineCookie(const std::string& cookie);
  // The agent keeps no NTLM domains file: this only says so at DEBUG.
  void reloadDomainsFile();
  // In FIPS mode (FIPSHelper::isStarted) removes the keys of encryption
  // types that FIPS mode does not allow from the machine's keytab, which is
  // rewritten in one step (krb5_password.h); outside it nothing is done.
  // Returns the number of keys removed; KerberosException when the keytab
  // cannot be read or replaced (it is left as it was).
  int cleanNonFIPSCompliantKeys();

 private:
  // Requires bindMtx_. Reads the root DSE's attributes.
  ADObject rootDseLocked(const std::vector<std::string>& attrs);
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
  std::unique_ptr<LdapConnection> binding_;
  std::atomic<bool> connected_{false};
  mutable std::mutex baseMtx_;
  std::string baseDN_;
  time_t lastAttempt_ = 0;
  time_t lastUsed_ = 0;      // last read on the binding (bindMtx_)
  bool idleClosed_ = false;  // the binding was closed for idleness (bindMtx_)
  std::atomic<bool> idle_{false};  // idleClosed_ and no binding, for getDCBinding
  HostPort currentDc_;       // the controller of the binding (baseMtx_)
  std::string site_;         // (baseMtx_)
  std::atomic<bool> started_{false};
  std::atomic<bool> startingUp_{false};
  std::atomic<bool> shuttingDown_{false};
  CredentialStore credStore_;
  TorvicCache* dcCache_ = nullptr;
  TorvicCache* gcCache_ = nullptr;
  std::mutex krbMtx_;
  std::unique_ptr<KerberosContext> krbContext_;
  std::mutex domMtx_;
  std::vector<ADObject> domainObjects_;
  bool domainsDiscovered_ = false;
  mutable std::mutex pwdStatusMtx_;
  std::string pwdStatus_;
  mutable std::mutex cookieMtx_;
  std::string machineCookie_;
};

}  // namespace torvic

#endif
