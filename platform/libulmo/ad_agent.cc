#include "platform/libulmo/ad_agent.h"

#include <krb5/krb5.h>
#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/dns/host_address.h"
#include "platform/libulmo/dns/site.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ad_binding_pool.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/time_sync.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/osutil.h"

namespace torvic {

namespace {

const char kLoggerName[] = "ulmo.agent";

std::mutex gAgentMtx;
ADAgent* gAgent = nullptr;

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string Join(const HostPortList& list) {
  std::string out;
  for (const HostPort& hp : list) out += (out.empty() ? "" : " ") + hp.toString();
  return out;
}

[[noreturn]] void ThrowNoServer(const std::string& text) {
  throw LDAPException(LDAP_SERVER_DOWN, text.c_str(), __FILE__, __LINE__, "LDAPException");
}

std::string SiteOnBinding(LdapConnection& binding, const std::vector<IpAddress>& addresses) {
  return LookupSite(
      [&binding](const std::string& base, int scope, const std::string& filter,
                 const std::vector<std::string>& attrs) {
        return binding.search(base, scope, filter, attrs);
      },
      addresses);
}

}  // namespace

bool IsServerUnavailable(const std::exception& e) {
  if (LDAPBinding::isServerUnavailableException(e)) return true;
  const BaseException* be = dynamic_cast<const BaseException*>(&e);
  return be != nullptr && be->rc() == BE_NETWORK_ERROR;
}

ADAgentConfig ADAgentConfig::FromSettings() {
  Properties& p = Props();
  ADAgentConfig c;
  c.domain = p.getProperty(PN::AGENT_DOMAIN);
  std::istringstream dcs(p.getProperty(PN::AGENT_DC_STATIC));
  std::string word;
  while (dcs >> word) {
    if (word.back() == ',') word.pop_back();
    HostPort hp;
    if (HostPort::parse(word, &hp)) {
      c.staticDcs.push_back(hp);
    } else {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Ignoring bad domain controller '%s' in %s",
                 word.c_str(), PN::AGENT_DC_STATIC);
    }
  }
  c.useDns = p.getBool(PN::AGENT_DC_USE_DNS, true);
  c.keytab = p.getProperty(PN::KRB5_KEYTAB_NAME);
  c.machinePrincipal = p.getProperty(PN::AGENT_MACHINE_PRINCIPAL);
  c.connectTimeout = static_cast<int>(p.getTime(PN::LDAP_CONNECT_TIMEOUT, 's', 10));
  c.bindTimeout = static_cast<int>(p.getTime(PN::LDAP_BIND_TIMEOUT, 's', 30));
  c.searchTimeout = static_cast<int>(p.getTime(PN::LDAP_SEARCH_TIMEOUT, 's', 60));
  c.pageSize = p.getInt(PN::LDAP_PAGE_SIZE, 500);
  c.reconnectInterval = static_cast<int>(p.getTime(PN::AGENT_RECONNECT_INTERVAL, 's', 30));
  if (c.connectTimeout < 1) c.connectTimeout = 1;
  if (c.bindTimeout < 1) c.bindTimeout = 1;
  if (c.searchTimeout < 1) c.searchTimeout = 1;
  if (c.pageSize < 1 || c.pageSize > 100000) c.pageSize = 500;
  if (c.reconnectInterval < 0) c.reconnectInterval = 0;
  return c;
}

std::string ADAgentConfig::realm() const { return Upper(domain); }

std::string ADAgentConfig::principal() const {
  if (!machinePrincipal.empty()) return machinePrincipal;
  return Upper(zolt::shortLocalHostName()) + "$@" + realm();
}

ADAgent* ADAgent::GetADAgent(bool create, bool allowNull) {
  std::lock_guard<std::mutex> g(gAgentMtx);
  if (gAgent == nullptr) {
    if (create) {
      std::unique_ptr<ADAgent> agent(new ADAgent(ADAgentConfig::FromSettings()));
      agent->authenticate();  // a keytab that does not work: no agent
      gAgent = agent.release();
      InstallTimeSync();  // the clock follows the domain's (time_sync.h)
    } else if (!allowNull) {
      throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__, "BaseException");
    }
  }
  return gAgent;
}

void ADAgent::DeleteADAgent() {
  ADAgent* agent = nullptr;
  {
    std::lock_guard<std::mutex> g(gAgentMtx);
    std::swap(agent, gAgent);
  }
  if (agent != nullptr) {
    agent->shutdown();
    delete agent;
  }
}

ADAgent::ADAgent(const ADAgentConfig& config)
    : config_(config), creds_(new MachineCredentials(config.keytab, config.principal(),
                                          MachineCredentials::kProcessCache)) {}

ADAgent::~ADAgent() {
  shutdown();
  // Idle bindings made with this agent's credentials must not outlive it.
  ADBindingPool::Shared().clear(this);
}

void ADAgent::start() {
  if (config_.domain.empty()) {
    throw BaseException(BE_NOT_JOINED, "No domain is configured", __FILE__, __LINE__,
                        "BaseException");
  }
  if (shuttingDown_.load()) ThrowNoServer("Agent is shut down");
  startingUp_ = true;
  LoggerPtr log = getLogger(kLoggerName);
  TORVIC_LOG(log, Logger::INFO, "Starting agent for %s as %s", config_.domain.c_str(),
             config_.principal().c_str());
  try {
    authenticate();
  } catch (const KerberosException& e) {
    startingUp_ = false;
    std::string text = std::string("Machine authentication failed: ") + e.what();
    throw BaseException(BE_PROCESS_AUTHENTICATION, text.c_str(), __FILE__, __LINE__,
                        "BaseException");
  } catch (...) {
    startingUp_ = false;
    throw;
  }
  {
    std::lock_guard<std::mutex> g(bindMtx_);
    std::string why;
    if (!connectLocked(&why)) {
      TORVIC_LOG(log, Logger::WARN, "Starting disconnected: %s", why.c_str());
    }
  }
  startingUp_ = false;
  started_ = true;
}

bool ADAgent::authenticate() {
  try {
    creds_->get();
    return true;
  } catch (const KerberosException& e) {
    // No KDC reachable or found is the domain being away, not a broken join:
    // the ticket comes when the domain returns.
    if (!IsKdcUnreachable(e.rc())) throw;
    TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "No KDC reachable: %s", e.what());
    return false;
  }
}

void ADAgent::shutdown() {
  shuttingDown_ = true;
  std::lock_guard<std::mutex> g(bindMtx_);
  binding_.reset();
  idleClosed_ = false;
  syncConnectedLocked();
  netState_.disconnected();
}

std::string ADAgent::dump() const {
  std::string out = "========Directory agent========\n";
  out += "domain: " + config_.domain + "\n";
  out += "principal: " + config_.principal() + "\n";
  out += std::string("connected: ") + (isConnected() ? "yes" : "no") + "\n";
  out += "server: " + getServer() + "\n";
  return out;
}

Guid ADAgent::getGUID() const {
  std::lock_guard<std::mutex> g(baseMtx_);
  return guid_;
}

void ADAgent::syncConnectedLocked() {
  bool open = binding_ && binding_->isConnected();
  connected_ = open || idleClosed_;
  idle_ = idleClosed_ && !open;
}

ADBindingState ADAgent::getDCBinding() const {
  bool idle = idle_.load();
  return ADBindingState(connected_.load() && !idle, idle, getServer());
}

bool ADAgent::isConnectionHealthy() const {
  return started_.load() && !shuttingDown_.load() && isConnected();
}

KerberosContext& ADAgent::getKerberosContext() {
  std::lock_guard<std::mutex> g(krbMtx_);
  if (!krbContext_) krbContext_.reset(new KerberosContext);
  return *krbContext_;
}

void ADAgent::updateUserCCache(const std::string& user, krb5_creds* creds, uid_t uid, gid_t gid,
                               std::string& ccname) {
  KerberosContextAutoPtr ctx(getKerberosContext().clone());
  Krb5CredentialsCache* caches = Krb5CredentialsCache::GetCCache();
  if (ccname.empty()) ccname = caches->newUserCCacheName(uid);
  caches->writeUserCCache(ctx, ccname, creds, uid, gid);
  TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG,
             "Credential cache %s written for user %s", ccname.c_str(), user.c_str());
}

std::string ADAgent::getBaseDN() const {
  std::lock_guard<std::mutex> g(baseMtx_);
  return baseDN_;
}

bool ADAgent::connectLocked(std::string* why) {
  lastAttempt_ = zolt::Now();
  const bool reopen = idleClosed_;
  idleClosed_ = false;
  idle_ = false;
  binding_.reset();
  connected_ = false;
  std::string dnsWhy;
  HostPortList dcs =
      LocateDomainControllers(config_.domain, config_.staticDcs, config_.useDns, &dnsWhy);
  HostPortList kdcs;
  if (config_.useDns) kdcs = LocateKdcs(config_.domain);
  netState_.setCandidates(dcs, kdcs);
  LoggerPtr log = getLogger(kLoggerName);
  if (dcs.empty()) {
    *why = "no domain controller for " + config_.domain +
           (dnsWhy.empty() ? std::string() : " (" + dnsWhy + ")");
    netState_.failed(*why);
    return false;
  }
  TORVIC_LOG(log, Logger::DEBUG, "Domain controllers of %s: %s", config_.domain.c_str(),
             Join(dcs).c_str());

  LdapTimeouts t;
  t.connect = config_.connectTimeout;
  t.bind = config_.bindTimeout;
  t.search = config_.searchTimeout;
  t.pageSize = config_.pageSize;
  std::string reasons;
  for (const HostPort& dc : dcs) {
    std::unique_ptr<LdapConnection> b(new LdapConnection(dc, t));
    try {
      b->bind(creds_->get());
      {
        std::lock_guard<std::mutex> bg(baseMtx_);
        baseDN_ = b->defaultNamingContext();
      }
      binding_ = std::move(b);
      connected_ = true;
      lastUsed_ = zolt::Now();
      netState_.connected(dc.getHostname());
      bool sameDc;
      {
        std::lock_guard<std::mutex> bg(baseMtx_);
        sameDc = currentDc_ == dc && !site_.empty();
        currentDc_ = dc;
      }
      TORVIC_LOG(log, Logger::INFO, "Connected to %s (%s)", dc.toString().c_str(), baseDN_.c_str());
      std::string account = config_.principal();
      account = account.substr(0, account.find('@'));
      try {
        std::vector<ADObject> self = binding_->search(
            baseDN_, 2, "(sAMAccountName=" + LdapFilterEscape(account) + ")", {AD_OBJECT_GUID});
        if (!self.empty()) {
          std::lock_guard<std::mutex> bg(baseMtx_);
          guid_ = self.front().guid();
        }
      } catch (const TORVICException& e) {
        TORVIC_LOG(log, Logger::DEBUG, "Cannot read the computer object: %s", e.what());
      }
      // Reopening an idle binding to the same controller keeps the site.
      if (!(reopen && sameDc)) updateSiteLocked(dc);
      return true;
    } catch (const TORVICException& e) {
      // A refused bind may come from a stale ticket (a changed machine
      // password, a rebuilt controller): the next bind gets a fresh one.
      if (!IsServerUnavailable(e)) creds_->expire();
      reasons += std::string(reasons.empty() ? "" : "; ") + e.what();
    }
  }
  *why = reasons;
  netState_.failed(reasons);
  return false;
}

void ADAgent::updateSiteLocked(const HostPort& dc) {
  LoggerPtr log = getLogger(kLoggerName);
  try {
    std::string site = SiteOnBinding(*binding_, HostAddresses(dc.getHostname()));
    std::lock_guard<std::mutex> bg(baseMtx_);
    site_ = site;
    TORVIC_LOG(log, Logger::DEBUG, "Site of this host: %s", site.c_str());
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::DEBUG, "Cannot find the site of this host: %s", e.what());
  }
}

std::string ADAgent::site() const {
  std::lock_guard<std::mutex> g(baseMtx_);
  return site_;
}

std::string ADAgent::lookupSite(const std::vector<IpAddress>& addresses) {
  std::lock_guard<std::mutex> g(bindMtx_);
  struct Sync {
    ADAgent* a;
    ~Sync() { a->syncConnectedLocked(); }
  } sync{this};
  ensureBoundLocked();
  lastUsed_ = zolt::Now();
  return SiteOnBinding(*binding_, addresses);
}

void ADAgent::ensureBoundLocked() {
  if (shuttingDown_.load()) ThrowNoServer("Agent is shut down");
  if (binding_ && binding_->isConnected()) return;
  if (!idleClosed_ && zolt::Now() - lastAttempt_ < config_.reconnectInterval) {
    ThrowNoServer("Not connected to a domain controller of " + config_.domain);
  }
  std::string why;
  if (!connectLocked(&why)) ThrowNoServer("No domain controller of " + config_.domain + ": " + why);
}

std::vector<ADObject> ADAgent::search(const std::string& filter,
                                      const std::vector<std::string>& attrs,
                                      const std::string& base, int scope, int sdFlags) {
  std::lock_guard<std::mutex> g(bindMtx_);
  struct Sync {
    ADAgent* a;
    ~Sync() { a->syncConnectedLocked(); }
  } sync{this};
  ensureBoundLocked();
  bool retried = false;
  for (;;) {
    try {
      lastUsed_ = zolt::Now();
      return binding_->search(base.empty() ? getBaseDN() : base, scope, filter, attrs, sdFlags);
    } catch (const LDAPException& e) {
      if (!LDAPBinding::isServerUnavailableException(e)) throw;
      netState_.failed(e.what());
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Lost domain controller: %s", e.what());
      binding_.reset();
      // A connection that the controller closed (idle time-out, restart) is
      // worth one immediate reconnect; a second loss in a row is not.
      if (retried || shuttingDown_.load()) throw;
      retried = true;
      std::string why;
      if (!connectLocked(&why)) {
        ThrowNoServer("No domain controller of " + config_.domain + ": " + why);
      }
    }
  }
}

ADObject ADAgent::find(const Guid& guid, const std::vector<std::string>& attrs,
                       const CacheOps& ops) {
  if (guid.isNull()) return ADObject();
  return findByName(GuidKey(guid), guid.toDN(), attrs, ops);
}

ADObject ADAgent::find(const SID& sid, const std::vector<std::string>& attrs, const CacheOps& ops) {
  if (sid.isNull()) return ADObject();
  std::string text = sid.toMSString();  // bad data for a malformed SID
  return findByName(SidKey(text), "<SID=" + text + ">", attrs, ops);
}

ADObject ADAgent::findByName(const std::string& key, const std::string& name,
                             const std::vector<std::string>& attrs, const CacheOps& ops) {
  return lookup::CacheThenDirectory(
      ops, key,
      [&] {
        try {
          return lookup::AnyView(lookup::One(search(AD_ALL_OBJECTS, attrs, name, 0), name));
        } catch (const LDAPNoSuchObjectException&) {
          return ADObject();
        }
      },
      lookup::NoKeys);
}

bool ADAgent::refreshBindings() {
  if (shuttingDown_.load()) return false;
  std::lock_guard<std::mutex> g(bindMtx_);
  if (binding_ && binding_->isConnected()) {
    // Health test: the root DSE must answer within the search time-out.
    try {
      binding_->search("", 0, AD_ALL_OBJECTS, {"currentTime"});
      if (creds_->ticketTime() - 300 > zolt::Now()) return false;
      // The machine ticket nears its end: bind anew with a fresh one.
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN,
                 "Domain controller failed its health test: %s", e.what());
      netState_.failed(e.what());
    }
  }
  std::string why;
  if (connectLocked(&why)) return false;
  TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "refreshBindings: still disconnected: %s",
             why.c_str());
  return true;
}

void ADAgent::disconnectBindings() {
  std::lock_guard<std::mutex> g(bindMtx_);
  binding_.reset();
  idleClosed_ = false;
  syncConnectedLocked();
  lastAttempt_ = 0;  // the next read reconnects at once
  netState_.disconnected();
}

void ADAgent::expireTicket() { creds_->expire(); }
void ADAgent::renewTicket() { creds_->renew(); }

bool ADAgent::ageBindings(long maxIdle) {
  if (maxIdle <= 0) return false;
  // A binding that a read holds is in use, not idle.
  std::unique_lock<std::mutex> g(bindMtx_, std::try_to_lock);
  if (!g.owns_lock() || !binding_ || !binding_->isConnected()) return false;
  time_t idle = zolt::Now() - lastUsed_;
  if (idle < maxIdle) return false;
  TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "Closing the binding to %s, idle for %ld s",
             binding_->server().toString().c_str(), static_cast<long>(idle));
  binding_.reset();
  idleClosed_ = true;
  syncConnectedLocked();
  return true;
}

bool ADAgent::refreshNetworkState() {
  HostPort dc;
  {
    std::lock_guard<std::mutex> g(baseMtx_);
    dc = currentDc_;
  }
  if (!isConnected() || dc.getHostname().empty()) return false;
  std::string why;
  int port = dc.getPort() > 0 ? dc.getPort() : LdapConnection::kDefaultPort;
  if (TcpReachable(dc.getHostname(), port, config_.connectTimeout, &why)) return true;
  std::string reason = "Domain controller " + dc.toString() + " does not answer: " + why;
  TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "%s", reason.c_str());
  std::lock_guard<std::mutex> g(bindMtx_);
  {
    std::lock_guard<std::mutex> bg(baseMtx_);
    if (!(currentDc_ == dc)) return isConnected();  // reconnected meanwhile
  }
  binding_.reset();
  idleClosed_ = false;
  lastAttempt_ = 0;  // the next read or refresh looks for a controller at once
  netState_.failed(reason);
  syncConnectedLocked();
  return false;
}

std::string ADAgent::getMachineCookie() const {
  std::lock_guard<std::mutex> lock(cookieMtx_);
  return machineCookie_;
}

void ADAgent::updateMachineCookie(const std::string& cookie) {
  std::lock_guard<std::mutex> lock(cookieMtx_);
  machineCookie_ = cookie;
}

void ADAgent::reloadDomainsFile() {
  TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "No NTLM domains file is kept: nothing to reload");
}

int ADAgent::cleanNonFIPSCompliantKeys() {
  if (!FIPSHelper::isStarted()) return 0;
  KerberosContextAutoPtr ctx(getKerberosContext().clone());
  std::string keytab = config_.keytab;
  if (keytab.empty()) {
    char name[1024];
    krb5_error_code rc = krb5_kt_default_name(ctx, name, sizeof name);
    if (rc != 0) ThrowKerberos(ctx, rc, "default keytab name");
    keytab = name;
  }
  return RemoveKeytabKeys(ctx, keytab,
                          [](krb5_enctype type) { return FIPSHelper::encTypeAllowed(type); });
}

}  // namespace torvic
