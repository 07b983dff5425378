#include "platform/libulmo/ldap/ad_cache_binding.h"

#include <ldap.h>

#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

ADCacheBinding::ADCacheBinding(ADAgent* agent, const std::string& ccache,
                               const std::string& domain, const std::string& site,
                               const std::string& server, bool isGC)
    : agent_(agent), ccache_(ccache), domain_(domain), site_(site), server_(server), isGC_(isGC) {}

ADCacheBinding::~ADCacheBinding() = default;

void ADCacheBinding::bind(const std::string& user, const Shredder& password) {
  if (!user.empty() || !password.empty()) {
    throw BaseException(BE_PERMISSION, "Only the machine's credentials bind here", __FILE__,
                        __LINE__, "BaseException");
  }
  if (agent_ == nullptr) {
    throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__,
                        "BaseException");
  }
  if (server_.empty()) {
    // No controller named: the first of the domain's (or forest's catalogs).
    HostPortList dcs = agent_->getNetworkState().getDCsForDomain(domain_, isGC_ ? 1 : 0, 1, false);
    if (dcs.empty()) {
      throw LDAPException(-9, ("No server for domain " + domain_).substr(0, 511).c_str(),
                          __FILE__, __LINE__, "LDAPException");
    }
    server_ = dcs.front().getHostname();
  }
  LdapTimeouts t;
  t.connect = agent_->config().connectTimeout;
  t.bind = agent_->config().bindTimeout;
  t.search = agent_->config().searchTimeout;
  t.pageSize = agent_->config().pageSize;
  std::unique_ptr<LdapConnection> b(new LdapConnection(HostPort(server_, isGC_ ? kGcPort : kLdapPort), t));
  b->bind(agent_->machineTicket());
  binding_ = std::move(b);
}

bool ADCacheBinding::isBound() const { return binding_ && binding_->isConnected(); }

template <typename T, typename Op>
T ADCacheBinding::onConnection(Op op) {
  if (!binding_) {
    throw LDAPException(-1, "Binding is not bound", __FILE__, __LINE__, "LDAPException");
  }
  const bool mayRebind = reused_;
  reused_ = false;
  try {
    return op(*binding_);
  } catch (const LDAPException& e) {
    // Only a connection that was dropped while idle is bound again: a
    // controller that stopped answering is not waited for twice.
    if (!mayRebind || e.rc() != LDAP_SERVER_DOWN) throw;
  }
  binding_.reset();
  bind("", Shredder());
  return op(*binding_);
}

std::vector<ADObject> ADCacheBinding::search(const std::string& base, int scope,
                                             const std::string& filter,
                                             const std::vector<std::string>& attrs,
                                             int sdFlags) {
  return onConnection<std::vector<ADObject>>(
      [&](LdapConnection& c) { return c.search(base, scope, filter, attrs, sdFlags); });
}

ADObject ADCacheBinding::fetch(const std::string& dn, const std::vector<std::string>& attrs,
                               const std::string& filter) {
  try {
    std::vector<ADObject> found = onConnection<std::vector<ADObject>>([&](LdapConnection& c) {
      return c.search(dn, 0, filter.empty() ? AD_ALL_OBJECTS : filter, attrs);
    });
    return found.empty() ? ADObject() : found.front();
  } catch (const LDAPException& e) {
    if (LDAPBinding::isNotFoundException(e)) return ADObject();
    throw;
  }
}

}  // namespace torvic
