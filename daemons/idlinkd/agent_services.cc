#include "daemons/idlinkd/agent_services.h"

#include <atomic>

#include "daemons/idlinkd/computer_writer.h"
#include "platform/mirx/logger.h"
#include "platform/ulmo/krb5_ccache.h"
#include "platform/ulmo/krb5_password.h"
#include "platform/ulmo/user_keytab.h"
#include "platform/ulmo/ldap_binding.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/kerberos.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

const char* const kLogger = "daemon.main";
const char* const kDefaultKeytab = "/etc/krb5.keytab";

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

std::string AgentServices::site(ADAgent*) { return std::string(); }

int AgentServices::domainLevel(ADAgent* agent) {
  std::vector<ADObject> root = agent->search("(objectClass=*)", {"msDS-Behavior-Version"}, "", 0);
  if (root.empty()) return -1;
  return root.front().getInt("msDS-Behavior-Version", -1);
}

bool AgentServices::refreshBindings(ADAgent* agent) { return agent->refreshBindings(); }

long AgentServices::dnsBackground() {
  NotAvailable("DNS background work");
  return 3600;
}

void AgentServices::dynamicDnsUpdate() { NotAvailable("Dynamic DNS update"); }
void AgentServices::ageBindings() { NotAvailable("Binding ageing"); }
void AgentServices::updateIgnoreList(bool) { NotAvailable("Ignore list reload"); }

bool AgentServices::updateDomainInfoMap(ADAgent* agent, size_t* domains) {
  // Only the joined domain is known: discovery of trusts is not available.
  *domains = agent->getDomain().empty() ? 0 : 1;
  return !agent->getDomain().empty();
}

void AgentServices::updateAltUPNSuffixList(ADAgent*) { NotAvailable("ALTUPN suffix list"); }
void AgentServices::updateLocalAltUPNAndKset(ADAgent*) { NotAvailable("Local ALTUPN data"); }
void AgentServices::updateKrb5ConfWithDomains(ADAgent*) { NotAvailable("krb5.conf edit"); }

void AgentServices::updateInfo2ComputerObject(ADAgent*, const std::string*, const std::string*) {
  NotAvailable("DC and connector information on the computer object");
}

void AgentServices::renewKrb5Credentials(ADAgent* agent) {
  // The machine's ticket anew from the keytab (and the users' renewable
  // caches), on a context of this thread's own.
  KerberosContext ctx;
  ::renewKrb5Credentials(agent->getDCCache(), agent->getServer(), ctx.get(), "");
}

void AgentServices::updateUserServiceTickets(ADAgent*) { NotAvailable("Prevalidated users"); }
void AgentServices::cleanCCaches() { Krb5CredentialsCache::GetCCache()->cleanCCaches(); }
void AgentServices::cleanUnusedInfiniteRenewalUserKeytab() {
  ::CleanUnusedInfiniteRenewalUserKeytab();
}

void AgentServices::scheduleRulesRefresh(const std::string& name, long, bool, bool) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Authorization rules refresh (%s): not available, nothing done", name.c_str());
}

void AgentServices::refreshMfaGroups() { NotAvailable("MFA group refresh"); }
void AgentServices::scheduleAgeADNtlm() { NotAvailable("NTLM exchange ageing"); }
void AgentServices::refreshNetworkState(ADAgent*) { NotAvailable("Network state refresh"); }

}  // namespace torvic
