#include "templates.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "pkienroll_context.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/ad_names.h"
#include "zolt/distinguished_name.h"

const char kTemplateRevision[] = "revision";
const char kTemplateEku[] = "pKIExtendedKeyUsage";
const char kTemplateMinimalKeySize[] = "msPKI-Minimal-Key-Size";
const char kTemplateOverlapPeriod[] = "pKIOverlapPeriod";
const char kTemplateExpirationPeriod[] = "pKIExpirationPeriod";
const char kTemplateSchemaVersion[] = "msPKI-Template-Schema-Version";
const char kTemplateRaPolicies[] = "msPKI-RA-Application-Policies";

// a05b8cc2-17bc-4802-a710-e7c15ab866a2 and 0e10c968-78fb-11d2-90d4-
// 00c04f79dc55 in the schema's display form; here in storage order.
const char AD_GUID_AUTOENROLL_ALLOW[] = "c28c5ba0-bc17-0248-a710-e7c15ab866a2";
const char AD_GUID_ENROLL_ALLOW[] = "68c9100e-fb78-d211-90d4-00c04f79dc55";

namespace {

const char kTemplateBase[] = "CN=Certificate Templates,CN=Public Key Services,CN=Services,";
const char kServicesBase[] = "CN=Enrollment Services,CN=Public Key Services,CN=Services,";
const char kAuthFilter[] =
    "(|(pKIExtendedKeyUsage=1.3.6.1.5.5.7.3.1)(pKIExtendedKeyUsage=1.3.6.1.5.5.7.3.2))";

const std::vector<std::string>& TemplateAttributes() {
  static const std::vector<std::string> attrs{
      torvic::AD::NT_SECURITY_DESCRIPTOR, kTemplateRevision,         kTemplateEku,
      kTemplateMinimalKeySize,        kTemplateOverlapPeriod,    kTemplateExpirationPeriod,
      kTemplateSchemaVersion,         kTemplateRaPolicies,       AD_CN};
  return attrs;
}

std::string Upn(const std::shared_ptr<torvic::User>& user) {
  return user ? user->adUpn() : std::string();
}

}  // namespace

bool userInGroup(std::shared_ptr<torvic::User> user, const torvic::SID& groupSid) {
  try {
    if (!user) return false;
    std::shared_ptr<torvic::Group> group = gContext.daemonSession->getGroup(groupSid, 0);
    if (!group) return false;
    std::string canonical = zolt::DN::canonicalFromDN(group->object().dn());
    bool member = gContext.daemonSession->validateUserGroup(Upn(user), {canonical}, false, 0) == 0;
    PkiLog(torvic::Logger::TRACE, "userInGroup(%s, %s) is %s", Upn(user).c_str(),
           canonical.c_str(), member ? "true" : "false");
    return member;
  } catch (const std::exception&) {
    return false;
  }
}

bool checkEnrollment(const torvic::SID& sid, std::shared_ptr<torvic::User> user,
                     torvic::ACEntry& entry, unsigned char type) {
  if (entry.getType() != type) return false;
  std::string guid = entry.getObjGuid().toMSString();
  PkiLog(torvic::Logger::TRACE, "guid for ACEntry: %s", guid.c_str());
  if (strcasecmp(guid.c_str(), AD_GUID_AUTOENROLL_ALLOW) != 0) return false;
  if (entry.getSID() == sid) {
    PkiLog(torvic::Logger::TRACE, "%s has autoenroll set", Upn(user).c_str());
    return true;
  }
  if (userInGroup(user, entry.getSID())) {
    PkiLog(torvic::Logger::TRACE, "%s has autoenroll set for group", Upn(user).c_str());
    return true;
  }
  return false;
}

void getTemplates(const torvic::SID& sid, std::map<std::string, torvic::ADObject>& templates) {
  std::string base = kTemplateBase + gContext.configNamingContext;
  torvic::ADObjectList found = gContext.daemonSession->ldapSearch(
      gContext.domainName, kAuthFilter, base, TemplateAttributes(), 1, 0, true);
  std::shared_ptr<torvic::User> user = gContext.daemonSession->getUser(sid, 0);
  PkiLog(torvic::Logger::DEBUG, "Retrieved %d templates with client or server authentication",
         static_cast<int>(found.size()));
  for (torvic::ADObject& tmpl : found) {
    std::string name = tmpl.getString(AD_CN, "");
    if (!tmpl.attributeExists(torvic::AD::NT_SECURITY_DESCRIPTOR, true)) {
      PkiLog(torvic::Logger::DEBUG, "    Template %s doesn't have a security description",
             name.c_str());
      continue;
    }
    PkiLog(torvic::Logger::DEBUG, "Check template %s", name.c_str());
    std::string bytes = tmpl.getString(torvic::AD::NT_SECURITY_DESCRIPTOR, "");
    torvic::SecurityDescriptor sd(1, 0x8014);
    sd.unmarshal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    torvic::ACList dacl = sd.getDacl();
    for (torvic::ACEntry& e : dacl.getDirectAllowList()) {
      if (checkEnrollment(sid, user, e, torvic::SecurityDescriptor::ACCESS_ALLOWED_OBJECT)) {
        PkiLog(torvic::Logger::DEBUG, "    autoenrollment is allowed");
        templates[name] = tmpl;
      }
    }
    for (torvic::ACEntry& e : dacl.getDirectDenyList()) {
      if (checkEnrollment(sid, user, e, torvic::SecurityDescriptor::ACCESS_DENIED_OBJECT)) {
        PkiLog(torvic::Logger::DEBUG, "    autoenrollment is explicitly denied");
        templates.erase(name);
      }
    }
  }
}

torvic::ADObjectList getIssuingCAs(std::string templateName) {
  static const std::vector<std::string> attrs{torvic::AD::NAME, torvic::AD::DNS_HOST_NAME};
  std::string base = kServicesBase + gContext.configNamingContext;
  // RFC 4515 escapes, so a name with "(" or "*" stays one value.
  std::string filter = "(certificateTemplates=" + zolt::DN::escapeFilterValue(templateName) + ")";
  torvic::ADObjectList found =
      gContext.daemonSession->ldapSearch(gContext.domainName, filter, base, attrs, 1, 0, true);
  std::vector<std::pair<int32_t, torvic::ADObject>> keyed;
  for (torvic::ADObject& ca : found) {
    Shredder r = torvic::Random::Generate(4);
    int32_t key;
    memcpy(&key, r.data(), sizeof(key));
    keyed.emplace_back(key, ca);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  torvic::ADObjectList out;
  for (auto& k : keyed) out.insert(k.second);
  return out;
}

torvic::ADObject ReadRootDse(torvic::LocalRpcSession& session) {
  // The daemon reads an empty DN of a named domain as the root DSE (with
  // no domain, as the domain's own object).
  std::string joined = torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, "");
  return session.ldapFetch(joined, "",
                           {AD_DEFAULT_NAMING_CTX, AD_ROOT_NAMING_CTX, "configurationNamingContext"},
                           true);
}
