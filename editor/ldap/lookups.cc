#include "ldap/lookups.h"

#include <cstdio>

#include "cache/object_cache.h"
#include "context.h"
#include "ldap/my_binding.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace {

bool Empty(const torvic::ADObject& o) { return o.isNull() || o.size() == 0; }

[[noreturn]] void NotFound(const char* format, const std::string& name) {
  char msg[512];
  snprintf(msg, sizeof msg, format, name.c_str());
  throw torvic::NotFoundException(0, msg, __FILE__, __LINE__, "torvic::NotFoundException");
}

[[noreturn]] void BadData(const char* msg) {
  throw torvic::BadDataException(0, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

std::string Account(const std::string& name) { return name.substr(0, name.find('@')); }
std::string Domain(const std::string& name) { return name.substr(name.find('@') + 1); }

std::string AccountFilter(const std::string& account) {
  return std::string("(") + AD_USERNAME + "=" + torvic::LdapFilterEscape(account) + ")";
}

torvic::ADObject First(torvic::ADObjectList l) { return l.empty() ? torvic::ADObject() : *l.begin(); }

torvic::ADObjectList Search(const std::shared_ptr<MyBinding>& b, const std::string& filter) {
  return b->search(filter, "", nullptr, 2, 0);
}

// The object of kind `kind` named `name` on its domain's binding.
torvic::ADObject OfKind(const std::string& name, const char* noDomain, const std::string& filter, const char* kind,
                        const char* notKind) {
  if (name.find('@') == std::string::npos) BadData(noDomain);
  torvic::ADObject o = First(Search(GetBinding(Domain(name)), filter));
  if (Empty(o)) NotFound("could not find %s", name);
  if (kind != nullptr && ObjectKind(o) != kind) NotFound(notKind, name);
  return o;
}

}  // namespace

std::string ObjectKind(const torvic::ADObject& o) {
  std::string kind = o.getString("_objectCategory", "");
  if (!kind.empty()) return kind;
  std::string dn = o.getString("objectCategory", "");
  std::string rdn = dn.substr(0, dn.find(','));
  size_t eq = rdn.find('=');
  return eq == std::string::npos ? std::string() : rdn.substr(eq + 1);
}

std::string EscapedSid(const torvic::SID& sid) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : sid.binary()) {
    out += '\\';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::shared_ptr<MyBinding> GetBindingForDN(const std::string& dn) { return GetBinding(torvic::DN::domainFromDn(dn)); }

torvic::ADObject GetADObjectByDN(const std::string& dn) {
  return GetBindingForDN(dn)->fetch(dn, nullptr, AD_ALL_OBJECTS);
}

torvic::ADAttribute& GetAttributeValues(torvic::ADObject& o, const std::string& name) {
  torvic::ADAttribute& attr = o[name];
  if (attr.truncated() != 0 || attr.empty()) {
    attr.clear();
    try {
      GetBindingForDN(o.dn())->getAttributeValues(o, name);
    } catch (const std::exception&) {
      zolt::getLogger("cli.dirscript")
          ->log(zolt::Logger::DEBUG, __FILE__, __LINE__, __func__,
                "Failed to get attribute values of adobject(%s), field(%s)", o.dn().c_str(), name.c_str());
    }
  }
  return o[name];
}

torvic::ADObject ScanBindings(std::vector<std::shared_ptr<MyBinding>>& bindings, const std::string& filter,
                              const std::string& kind) {
  for (auto& b : bindings) {
    torvic::ADObject o = First(Search(b, filter));
    if (!Empty(o) && ObjectKind(o) == kind) return o;
  }
  return torvic::ADObject();
}

torvic::ADObject GetADUser(const std::string& name) {
  torvic::ADObject hit = GetContextTab()->cache->lookupUser(name, nullptr);
  if (!hit.isNull()) return hit;
  if (name.find('@') == std::string::npos) BadData("User name must include domain");
  std::string upn = "(userPrincipalName=" + torvic::LdapFilterEscape(name) + ")";
  std::string account = AccountFilter(Account(name));
  std::shared_ptr<MyBinding> b;
  try {
    b = GetBinding(Domain(name));
  } catch (const std::exception&) {
  }
  if (b) {
    torvic::ADObject o = First(Search(b, upn));
    if (Empty(o)) o = First(Search(b, account));
    std::string kind = Empty(o) ? std::string() : ObjectKind(o);
    if (kind == "Person" || kind == "Computer") return o;
  }
  std::vector<std::shared_ptr<MyBinding>> all;
  GetGCBindings(all);
  torvic::ADObject o = ScanBindings(all, upn, "Person");
  if (!Empty(o)) return o;
  all.clear();
  GetBindings(all);
  o = ScanBindings(all, upn, "Person");
  if (!Empty(o)) return o;
  NotFound("could not find %s", name);
}

torvic::ADObject GetADGroup(const std::string& name) {
  return OfKind(name, "Group name must include domain", AccountFilter(Account(name)), "Group", "%s is not a group");
}

torvic::ADObject GetADComputer(const std::string& name) {
  return OfKind(name, "Computer name must include domain", AccountFilter(Account(name)), "Computer",
                "%s is not a computer");
}

torvic::ADObject GetComputer(const std::string& name) {
  return OfKind(name, "Machine name must include domain", AccountFilter(Account(name) + "$"), nullptr, nullptr);
}

torvic::ADObject GetPrincipal(const std::string& name) {
  for (auto f : {GetADUser, GetADGroup, GetADComputer}) {
    try {
      return f(name);
    } catch (const std::exception&) {
    }
  }
  NotFound("Principal not found: %s", name);
}

bool IsGroup(const std::string& dn) {
  try {
    return ObjectKind(GetADObjectByDN(dn)) == "Group";
  } catch (const std::exception&) {
    return false;
  }
}

torvic::ADObject InternalGetObjectBySid(const std::shared_ptr<MyBinding>& binding, const torvic::SID& sid) {
  std::string s = EscapedSid(sid);
  return First(Search(binding, "(&(!(objectCategory=ForeignSecurityPrincipal))(|(objectSid=" + s +
                                   ")(sidHistory=" + s + ")))"));
}

torvic::ADObject GetPrincipalBySid(const torvic::SID& sid) {
  torvic::ADObject hit = GetContextTab()->cache->lookupSid(sid, nullptr);
  if (!hit.isNull() && ObjectKind(hit) != "Foreign-Security-Principal") return hit;
  std::vector<std::shared_ptr<MyBinding>> domains;
  GetBindings(domains);
  std::string text = sid.toMSString();
  torvic::SID domainSid = torvic::SID::fromMSString(text.substr(0, text.rfind('-')));
  for (auto& b : domains) {
    if (b->getDomainSid() == domainSid) {
      torvic::ADObject o = InternalGetObjectBySid(b, sid);
      if (!Empty(o)) return o;
    }
  }
  GetGCBindings(domains);
  for (auto& b : domains) {
    torvic::ADObject o = InternalGetObjectBySid(b, sid);
    if (!Empty(o)) return o;
  }
  NotFound("could not find %s\n", sid.toMSString());
}

torvic::ADObject LookupForeignUser(torvic::ADObject& o) {
  std::string dn = o.dn();
  std::string parent = dn.substr(dn.find(',') == std::string::npos ? dn.size() : dn.find(',') + 1);
  std::string parentRdn = parent.substr(0, parent.find(','));
  if (zolt::lower(parentRdn) != "cn=foreignsecurityprincipals") return o;
  std::string rdn = dn.substr(0, dn.find(','));
  try {
    return GetPrincipalBySid(torvic::SID::fromMSString(zolt::upper(rdn.substr(rdn.find('=') + 1))));
  } catch (const std::exception&) {
    return o;
  }
}

std::string GetUserName(torvic::ADObject o, bool upn) {
  o = LookupForeignUser(o);
  if (ObjectKind(o) == "Foreign-Security-Principal") {
    std::string rdn = o.dn().substr(0, o.dn().find(','));
    return "*" + rdn.substr(rdn.find('=') + 1);
  }
  std::string name = upn ? o.getString("userPrincipalName", "") : std::string();
  if (name.empty()) name = o.getString(AD_USERNAME, "?") + "@" + zolt::lower(torvic::DN::domainFromDn(o.dn()));
  return name;
}

std::string GetGroupName(torvic::ADObject o) {
  return o.getString(AD_USERNAME, "?") + "@" + zolt::lower(torvic::DN::domainFromDn(o.dn()));
}

void GetUserSids(torvic::ADObject& o, std::vector<torvic::SID>& sids) {
  sids.push_back(o.sid());
  const torvic::ADAttribute& history = GetAttributeValues(o, "sidHistory");
  for (const std::string& v : history) sids.push_back(torvic::SID(v));
}

torvic::ADObject FindScpBySid(const std::shared_ptr<MyBinding>& binding, const torvic::ADObject& zone,
                              const torvic::SID& sid, const std::string& container, const std::string& dn) {
  std::string base = LDAPBinding::createChild(zone, container, "cn").dn();
  std::string filter = "(|(keywords=parentLink:" + sid.toMSString() + ")(managedBy=" +
                       torvic::LdapFilterEscape(zolt::DN::unescapeDNString(dn)) + "))";
  torvic::ADObjectList found = binding->search(filter, base, nullptr, 2, 0);
  if (found.empty())
    throw torvic::NotFoundException(0, "could not find zone entry", __FILE__, __LINE__, "torvic::NotFoundException");
  return *found.begin();
}
