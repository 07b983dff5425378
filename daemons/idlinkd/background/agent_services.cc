#include "daemons/idlinkd/background/agent_services.h"

#include <atomic>

#include "authz/brulo/brulo_loader.h"
#include "daemons/idlinkd/background/computer_writer.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/computer_info.h"
#include "platform/libulmo/dns/dns_update.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "platform/libulmo/ldap/alt_upn.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

const char* const kLogger = "daemon.main";
const char* const kDefaultKeytab = torvic::HOST_KEYTAB_PATH;

void NotAvailable(const char* what) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "%s: not available, nothing done", what);
}

AgentServices& Default() {
  static AgentServices* services = new AgentServices();
  return *services;
}

std::atomic<AgentServices*> gServices{nullptr};

// The computer's account name ("HOST$") from the agent's principal.
std::string AccountName(ADAgent* agent) {
  std::string p = agent->config().principal();
  return p.substr(0, p.find('@'));
}

std::string KeytabOf(ADAgent* agent) {
  return agent->config().keytab.empty() ? kDefaultKeytab : agent->config().keytab;
}

}  // namespace

AgentServices::~AgentServices() = default;

AgentServices& AgentServices::Get() {
  AgentServices* s = gServices.load();
  return s != nullptr ? *s : Default();
}

void AgentServices::Set(AgentServices* services) { gServices.store(services); }

ADAgent* AgentServices::agent() { return ADAgent::GetADAgent(false, true); }

bool AgentServices::isConnectionHealthy(ADAgent* agent) { return agent->isConnectionHealthy(); }

// Always read from the directory: the scheduled steps ask for a fresh copy,
// and the object helpers' attribute list lacks the password and OS data.
ADObject AgentServices::findComputer(ADAgent* agent, const CacheOps&) {
  static const std::vector<std::string> attrs = {
      "distinguishedName", "sAMAccountName", "dNSHostName", "pwdLastSet", "operatingSystem",
      "operatingSystemVersion", "operatingSystemServicePack", "msDS-SupportedEncryptionTypes"};
  std::vector<ADObject> found = agent->search(
      "(&(objectClass=computer)(sAMAccountName=" + LdapFilterEscape(AccountName(agent)) + "))",
      attrs);
  return found.empty() ? ADObject() : found.front();
}

void AgentServices::changePassword(ADAgent* agent, const Shredder& password, bool change) {
  KerberosContext ctx;
  std::string keytab = KeytabOf(agent);
  {
    Lock lock(ctx.mutex());
    ChangeMachinePassword(ctx.get(), agent->config().principal(), keytab, password.view(), !change);
  }
  // Binds from now on need a ticket for the new key.
  agent->expireTicket();
}

void AgentServices::writeComputer(ADAgent* agent, const ADObject& computer,
                                  const std::vector<std::string>& attributes) {
  WriteComputerAttributes(agent->getServer(), KeytabOf(agent), agent->config().principal(),
                          computer.dn(), computer, attributes);
}

std::string AgentServices::site(ADAgent* agent) { return agent->site(); }

int AgentServices::domainLevel(ADAgent* agent) {
  std::vector<ADObject> root = agent->search("(objectClass=*)", {"msDS-Behavior-Version"}, "", 0);
  if (root.empty()) return -1;
  return root.front().getInt("msDS-Behavior-Version", -1);
}

bool AgentServices::refreshBindings(ADAgent* agent) { return agent->refreshBindings(); }

long AgentServices::dnsBackground() { return DnsBackground(agent()); }

void AgentServices::dynamicDnsUpdate() {
  ADAgent* a = agent();
  if (a == nullptr) {
    TORVIC_THROW(BaseException, BE_NOT_JOINED, "Dynamic DNS update: no directory agent");
  }
  RegisterHostInDns(*a);
}

// Bindings idle for longer than the controllers keep them (900 s by default
// in the directory) would fail their next read: they are closed before.
void AgentServices::ageBindings() {
  ADAgent* a = agent();
  if (a != nullptr) a->ageBindings(Props().getTime(PN::BINDING_IDLE_AGE, 's', 600));
}
void AgentServices::updateIgnoreList(bool reload) { UpdateIgnoreList(reload); }

bool AgentServices::updateDomainInfoMap(ADAgent* agent, size_t* domains) {
  bool ok = agent->updateDomainInfoMap();
  *domains = agent->getDomainObjectList().size();
  return ok;
}

// Both refresh the one forest the agent knows: its suffixes in memory and in
// the stored setting.
void AgentServices::updateAltUPNSuffixList(ADAgent* agent) { RefreshAltUpnSuffixes(agent); }
void AgentServices::updateLocalAltUPNAndKset(ADAgent* agent) { RefreshAltUpnSuffixes(agent); }
void AgentServices::updateKrb5ConfWithDomains(ADAgent* agent) {
  agent->updateKrb5ConfWithDomains();
}

// A failed write is logged and not thrown: the hourly schedule goes on and
// the next run tries again.
void AgentServices::updateInfo2ComputerObject(ADAgent* agent, const std::string* dc,
                                              const std::string* connector) {
  LoggerPtr lg = getLogger(kLogger);
  if (agent->getServer().empty()) {
    TORVIC_LOG(lg, Logger::DEBUG,
               "idlinkd Disconnected, DC and connector information not recorded this time");
    return;
  }
  try {
    std::vector<ADObject> found = agent->search(
        "(&(objectClass=computer)(sAMAccountName=" + LdapFilterEscape(AccountName(agent)) + "))",
        {"distinguishedName", TORVIC_COMPUTER_INFO});
    if (found.empty()) {
      TORVIC_LOG(lg, Logger::DEBUG,
                 "Computer object not found, DC and connector information not recorded");
      return;
    }
    ADObject computer = found.front();
    const ADAttribute& attr = computer[TORVIC_COMPUTER_INFO];
    std::vector<std::string> next;
    if (!MergeComputerInfo(std::vector<std::string>(attr.begin(), attr.end()), dc, connector,
                           &next))
      return;
    ADAttribute& values = computer[TORVIC_COMPUTER_INFO];
    values.clear();
    for (const std::string& v : next) values.addVal(v);
    WriteComputerAttributes(agent->getServer(), KeytabOf(agent), agent->config().principal(),
                            computer.dn(), computer, {TORVIC_COMPUTER_INFO});
    TORVIC_LOG(lg, Logger::DEBUG, "DC (%s) and connector (%s) recorded on %s",
               dc != nullptr ? dc->c_str() : "unchanged",
               connector != nullptr ? connector->c_str() : "unchanged", computer.dn().c_str());
  } catch (const TORVICException& e) {
    TORVIC_LOG(lg, Logger::WARN,
               "Recording DC and connector information failed: %s. Please insure the computer "
               "account (SELF) has write access to the %s attribute in the computer object.",
               e.what(), TORVIC_COMPUTER_INFO);
  }
}

void AgentServices::renewKrb5Credentials(ADAgent* agent) {
  // The machine's ticket anew from the keytab (and the users' renewable
  // caches), on a context of this thread's own.
  KerberosContext ctx;
  ::renewKrb5Credentials(agent->getDCCache(), agent->getServer(), ctx.get(), "");
}

void AgentServices::updateUserServiceTickets(ADAgent* agent) {
  if (agent != nullptr) agent->updateUserServiceTickets();
}
void AgentServices::cleanCCaches() { Krb5CredentialsCache::GetCCache()->cleanCCaches(); }
void AgentServices::cleanUnusedInfiniteRenewalUserKeytab() {
  ::CleanUnusedInfiniteRenewalUserKeytab();
}

void AgentServices::scheduleRulesRefresh(const std::string& name, long when, bool force,
                                         bool wait) {
  brulo::BruloLoader::ScheduleBGRefresh(name, when, force, wait);
}

void AgentServices::refreshMfaGroups() { NotAvailable("MFA group refresh"); }
void AgentServices::scheduleAgeADNtlm() { ScheduleAgeADNtlm(); }
void AgentServices::refreshNetworkState(ADAgent* agent) {
  if (agent != nullptr) agent->refreshNetworkState();
}

}  // namespace torvic
