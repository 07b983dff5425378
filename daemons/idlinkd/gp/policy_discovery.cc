#include "daemons/idlinkd/gp/policy_discovery.h"

#include "daemons/idlinkd/gp/gp_constants.h"
#include "platform/libulmo/ldap/gp_attributes.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {
// LDAP_REFERRAL: the next container is in another naming context.
constexpr int kLdapReferral = 10;
}  // namespace

std::string ParentDn(const std::string& dn) {
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      ++i;  // an escaped character, a ',' among them
    } else if (dn[i] == ',') {
      return dn.substr(i + 1);
    }
  }
  return std::string();
}

void loadStack(const ADObject& container, GP::MonitoredPolicySet& set, FileStack& stack,
               PolicySource& source, bool blocked, bool ascend, const LoggerPtr& log) {
  if (container.isNull()) return;
  const std::string domainDn = source.domainDn();
  if (!source.healthy()) {
    TORVIC_LOG(log, Logger::DEBUG, "Bind to domain %s not healthy. Will not load stack.",
               domainDn.c_str());
    return;
  }
  GPAttributes attrs(container);
  const std::string dn = container.dn();
  TORVIC_LOG(log, Logger::DEBUG, "finding GPOs for ADObject dn=%s", dn.c_str());
  const std::string kind = set.vazType();
  if (!attrs.gplink().empty()) {
    std::list<GP::PolicyPath> links = source.getFilenames(attrs.gplink());
    if (links.empty()) TORVIC_LOG(log, Logger::DEBUG, "No GPO is applied for dn=%s", dn.c_str());
    std::list<GP::PolicyPath> enforced, normal;
    for (const GP::PolicyPath& link : links) {
      TORVIC_LOG(log, Logger::DEBUG, "loadStack()::Processing policy name = %s\n",
                 link.policyName().c_str());
      if (link.isDisabled(kind) || (blocked && !link.isEnforced())) continue;
      std::list<std::string> files{kind + "/" + GP::REGFILENAME};
      if (kind == GP::MACHINE) files.push_back(std::string(GP::MACHINE) + "/" + GP::SECFILENAME);
      for (const std::string& file : files) {
        GP::PolicyPath entry(link.policyName());
        if (!source.fetchFile(link, file, &entry)) continue;
        if (link.isEnforced()) enforced.push_front(entry);
        else normal.push_back(entry);
      }
    }
    for (const GP::PolicyPath& e : enforced) stack.push_bottom(e);
    for (const GP::PolicyPath& e : normal) stack.push(e);
  } else {
    TORVIC_LOG(log, Logger::DEBUG, "No gplinks found for ADObject dn=%s", dn.c_str());
  }
  if (!ascend) return;
  TORVIC_LOG(log, Logger::DEBUG, "obj.dn=%s ; bind.dn=%s", zolt::lower(dn).c_str(),
             zolt::lower(domainDn).c_str());
  std::string next;
  bool further = true;
  if (zolt::lower(dn) != zolt::lower(domainDn)) {
    next = ParentDn(dn);
  } else {
    next = source.siteContainer();
    if (next.empty()) {
      TORVIC_LOG(log, Logger::DEBUG, "site is empty");
      return;
    }
    TORVIC_LOG(log, Logger::DEBUG, "siteFilter = %s", next.c_str());
    further = false;
  }
  if (next.empty()) return;
  try {
    ADObject parent = source.fetchContainer(next);
    loadStack(parent, set, stack, source, blocked || attrs.gpoption() != 0, further, log);
  } catch (const LDAPException& e) {
    if (e.rc() == kLdapReferral) {
      TORVIC_LOG(log, Logger::DEBUG, "Recurse: LDAP Exception Referral for target=%s",
                 next.c_str());
      return;
    }
    TORVIC_LOG(log, Logger::DEBUG, "error trying to fetch %s", next.c_str());
    throw;
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::DEBUG, "loadStack failed: %s", e.what());
    throw;
  }
}

}  // namespace torvic
