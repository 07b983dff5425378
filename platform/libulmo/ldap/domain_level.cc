#include "platform/libulmo/ldap/domain_level.h"

#include <ldap.h>
#include <stdlib.h>
#include <sys/time.h>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dc_locator.h"

namespace {

constexpr int kWin2008Level = 3;
constexpr int kTimeoutSeconds = 5;

// The root entry's level on one controller; -1 when it does not answer.
int LevelOf(const HostPort& dc) {
  std::string uri = "ldap://" + dc.getHostname() + ":" +
                    std::to_string(dc.getPort() == HostPort::NO_PORT ? 389 : dc.getPort());
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return -1;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval tv = {kTimeoutSeconds, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  char attr[] = "domainFunctionality";
  char* attrs[] = {attr, nullptr};
  LDAPMessage* res = nullptr;
  int level = -1;
  if (ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr,
                        &tv, 1, &res) == LDAP_SUCCESS) {
    LDAPMessage* e = ldap_first_entry(ld, res);
    struct berval** vals = e ? ldap_get_values_len(ld, e, attr) : nullptr;
    if (vals != nullptr && vals[0] != nullptr && vals[0]->bv_len > 0 && vals[0]->bv_len < 8) {
      std::string text(vals[0]->bv_val, vals[0]->bv_len);
      char* end = nullptr;
      long v = strtol(text.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && v >= 0) level = static_cast<int>(v);
    }
    if (vals != nullptr) ldap_value_free_len(vals);
  }
  if (res != nullptr) ldap_msgfree(res);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return level;
}

}  // namespace

int DomainFunctionalLevel(const std::string& domain) {
  torvic::ADAgentConfig config = torvic::ADAgentConfig::FromSettings();
  for (const HostPort& dc :
       torvic::LocateDomainControllers(domain, config.staticDcs, config.useDns)) {
    int level = LevelOf(dc);
    if (level >= 0) return level;
  }
  return -1;
}

bool DomainLevelIsPreW2K8(const std::string& domain) {
  int level = DomainFunctionalLevel(domain);
  if (level < 0) {
    TORVIC_LOG(torvic::getLogger("ulmo.agent"), torvic::Logger::DEBUG,
               "functional level of %s not read", domain.c_str());
    return false;
  }
  return level < kWin2008Level;
}
