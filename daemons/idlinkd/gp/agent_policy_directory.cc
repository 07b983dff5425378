#include "daemons/idlinkd/gp/agent_policy_directory.h"

#include <memory>
#include <vector>

#include "daemons/idlinkd/gp/directory_policy_loader.h"
#include "daemons/idlinkd/gp/mappers.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("gp.processor"); }

}  // namespace

AgentPolicyDirectory::AgentPolicyDirectory(std::string helper, int smbPort)
    : helper_(std::move(helper)), smbPort_(smbPort) {}

bool AgentPolicyDirectory::loadPolicy(GP::MonitoredPolicySet& set,
                                      const MachinePolicyView* machine) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent == nullptr) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Cannot get adagent. Will not load policy.");
    return false;
  }
  if (!agent->getDCBinding().isConnected()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "DC bind not healthy. Will not load policy.");
    return false;
  }
  const std::string domain = agent->domainFromSID(set.objsid());
  if (domain.empty()) TORVIC_THROW(TryAgainException, 0, "Domain info maps not yet loaded");
  if (set.loopbackMode() != GP::LOOPBACK_FOREIGN &&
      zolt::lower(domain) != zolt::lower(agent->getDomain())) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "loadPolicy: user domain is unreachable, skip loading of group policy");
    return false;
  }
  // With the setting, a user's objects are read with the user's own
  // credentials (the computer's too, in loopback mode).
  const bool userCred = set.vazType() == GP::USER &&
                        Props().getBool(PN::USE_USER_CRED_FOR_USER_POLICY, false);
  std::unique_ptr<LdapConnection> conn;
  try {
    if (userCred) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Use user credential to retrieve user policy.");
      conn = agent->openConnection(set.credsCache());
    } else {
      conn = agent->openConnection();
    }
  } catch (const LDAPException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               userCred ? "Get user binding failed: %s" : "DC bind not healthy: %s", e.what());
    return false;
  } catch (const TORVICException& e) {
    // The machine's own Kerberos failures are the run's to report.
    if (!userCred) throw;
    TORVIC_LOG(Log(), Logger::DEBUG, "Get user binding failed: %s", e.what());
    return false;
  }
  DirectoryPolicyLoader loader(*conn, agent->getDomain(), agent->site(), helper_, smbPort_);
  loader.machine(machine);
  return loader.loadPolicy(set);
}

bool AgentPolicyDirectory::machineObject(ADObject* computer) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent == nullptr || agent->getGUID().isNull()) return false;
  std::vector<std::string> attrs = ComputerObjectHelper::getAttributes();
  *computer = agent->find(agent->getGUID(), attrs, COPS_NOCACHE);
  if (computer->isNull()) return false;
  // The host's own object is a computer, whatever form its category takes.
  (*computer)[AD::OBJECT_CATEGORY] = std::string(AD_COMPUTER_CATEGORY);
  return true;
}

std::string AgentPolicyDirectory::machineCCache() {
  // From the agent's credentials: after expireTicket (the legacy update
  // request) the process names no machine cache until a ticket is obtained.
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  return agent != nullptr ? agent->machineTicket()->ccacheName()
                          : Krb5CredentialsCache::GetMachineCCache();
}

bool AgentPolicyDirectory::currentUsers(std::set<std::string>* users) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent == nullptr) return false;
  *users = agent->getCurrentUsers();
  return true;
}

bool AgentPolicyDirectory::isUserLoggedIn(const std::string& unixName) {
  return IsUserLoggedIn(unixName);
}

ADObject AgentPolicyDirectory::findUserByUnixName(const std::string& unixName) {
  return UserObjectHelper::GetObjectHelper()->findUserByUnixName(unixName, COPS_DEFAULTS, true);
}

std::string AgentPolicyDirectory::userCCache(uid_t uid) {
  KerberosContext ctx;
  return Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(ctx.get(), uid);
}

}  // namespace torvic
