// The legacy LDAP requests: fetch (21), search (16), paged search (22) and
// its next page (23).
//
// A paged search lives in the connection's session data under its handle,
// the search's position in the table; a removed search leaves its slot
// empty, so the other handles stay valid, and asking for an empty slot is a
// bad request. At most SessionData::kMaxLdapSearches are open; those unused
// for 900 seconds are dropped when the connection opens another.
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "platform/libulmo/ldap/ldap_search_data.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/ldap_binding.h"

namespace torvic {

namespace {

constexpr long kStaleSearchSeconds = 900;
const char SERVER_ATTR[] = "_server";
const char DN_ATTR[] = "_dn";
const char kInvalidHandle[] = "Invalid search handle";

// A request's attribute names, freed with the request's handling on every
// path.
class AttributeNames {
 public:
  explicit AttributeNames(IPCRequest& request) : names_(request.getCharStringArray()) {}
  ~AttributeNames() { FreeCharStringArray(names_); }
  AttributeNames(const AttributeNames&) = delete;
  AttributeNames& operator=(const AttributeNames&) = delete;
  const char* const* get() const { return names_; }
  bool given() const { return names_ != nullptr && names_[0] != nullptr; }

 private:
  char** names_;
};

// The fields of 16 and 22, in their order on the wire.
struct SearchFields {
  explicit SearchFields(IPCRequest& in)
      : domain(in.getString()),
        filter(in.getString()),
        base(in.getString()),
        names(in),
        scope(in.getInt()),
        maxCount(in.getInt()),
        useCache(in.getInt() != 0) {}
  CacheOps ops() const { return useCache ? COPS_CLIENT_DEFAULTS : COPS_NOCACHE; }
  // The cache may hold more attributes than were asked for.
  bool restrict() const { return useCache && names.given(); }

  std::string domain, filter, base;
  AttributeNames names;
  int scope;
  int maxCount;
  bool useCache;
};

// The objects of a search below `base` ("" the naming context), in the
// look-ups' Unix view: through the agent for an empty `domain`, else through
// a binding of that domain's own.
// Each object carries the answering controller in SERVER_ATTR and its DN in
// DN_ATTR; these two are never asked of the directory.
std::vector<ADObject> LdapRead(LegacyRequest& r, const std::string& domain,
                               const std::string& filter, const std::string& base,
                               const std::vector<std::string>& attrs, int scope) {
  std::vector<std::string> asked;
  // Without the flags control the machine account, which may not read the
  // SACL, gets no descriptor at all: one asked for by name comes with its
  // owner, group and DACL.
  int sdFlags = 0;
  for (const std::string& a : attrs) {
    if (a.empty() || a[0] != '_') asked.push_back(a);
    if (strcasecmp(a.c_str(), AD::NT_SECURITY_DESCRIPTOR) == 0) sdFlags = 7;
  }
  std::vector<ADObject> found;
  std::string server;
  if (domain.empty()) {
    found = r.agent().search(filter, asked, base, scope, sdFlags);
    server = r.agent().getServer();
  } else {
    PooledBinding binding = r.conn.domains().getLdapBinding(domain);
    found = binding->search(base, scope, filter, asked, sdFlags);
    server = binding->server();
  }
  for (ADObject& o : found) {
    o = ADObjectHelper::unixView(o);
    o[SERVER_ATTR] = server;
    o[DN_ATTR] = o.dn();
  }
  return found;
}

// What the client is shown of `object`: censored unless it is the superuser;
// with `restrict`, only the attributes `names` and the two of LdapRead.
void ShowObject(const LegacyRequest& r, ADObject& object, bool restrict,
                const char* const* names) {
  if (object.isNull()) return;
  if (!r.isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(object);
  if (restrict) {
    ADObject all = object;
    object = ADObjectHelper::restrictedCopy(object, names);
    for (const char* a : {SERVER_ATTR, DN_ATTR})
      if (all.attributeExists(a, true)) object[a] = all.getString(a, std::string());
  }
}

}  // namespace

void LegacyLdapFetch(LegacyRequest& r) {
  std::string domain = r.in.getString();
  std::string dn = r.in.getString();
  AttributeNames names(r.in);
  bool useCache = r.in.getInt() != 0;
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Ldap fetch: domain = %s, dn = %s, %s", domain.c_str(),
             dn.c_str(), useCache ? "cache" : "no cache");
  try {
    std::vector<ADObject> found = LdapRead(
        r, domain, AD_ALL_OBJECTS, dn, ADObjectHelper::directoryAttributes(names.get()), 0);
    ADObject object = found.empty() ? ADObject() : found.front();
    ShowObject(r, object, useCache && names.given(), names.get());
    SetOpSuccess(r);
    r.out += object;
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Ldap fetch of %s failed: %s", dn.c_str(), e.what());
    SetOpFailure(r, e, "Ldap Fetch", dn);
    if (LDAPBinding::isNotFoundException(e)) {
      r.out += IPCExceptionDerived<5>(e.what());
    } else if (LDAPBinding::isServerUnavailableException(e)) {
      r.out += IPCExceptionDerived<2>(e.what());
    } else {
      r.out += IPCException(e.what());
    }
  }
}

void LegacyLdapSearch(LegacyRequest& r) {
  SearchFields q(r.in);
  TORVIC_LOG(LegacyLog(), Logger::DEBUG,
             "Ldap search: domain = %s, filter = %s, base = %s, scope = %d", q.domain.c_str(),
             q.filter.c_str(), q.base.c_str(), q.scope);
  try {
    std::vector<ADObject> found = LdapRead(r, q.domain, q.filter, q.base,
                                           ADObjectHelper::directoryAttributes(q.names.get()),
                                           q.scope);
    if (q.maxCount > 0 && found.size() > static_cast<size_t>(q.maxCount)) found.resize(q.maxCount);
    ADObjectList list;
    for (ADObject& o : found) {
      ShowObject(r, o, q.restrict(), q.names.get());
      list.insert(o);
    }
    SetOpSuccess(r);
    r.out += list;
  } catch (const LDAPNoSuchObjectException& e) {
    SetOpFailure(r, e, std::string(), std::string());
    r.out += IPCExceptionDerived<5>(e.what());
  } catch (const ULMOException& e) {
    SetOpFailure(r, e, std::string(), std::string());
    r.out += IPCException(e.what());
  }
}

void LegacyLdapPagedSearch(LegacyRequest& r) {
  SearchFields q(r.in);
  TORVIC_LOG(LegacyLog(), Logger::DEBUG,
             "Ldap paged search: domain = %s, filter = %s, base = %s, scope = %d",
             q.domain.c_str(), q.filter.c_str(), q.base.c_str(), q.scope);
  r.conn.sessionData().clearStaleLdapSearches(kStaleSearchSeconds);
  try {
    std::vector<std::string> attrs = ADObjectHelper::directoryAttributes(q.names.get());
    std::unique_ptr<LdapPagedSearchData1> search(new LdapPagedSearchData1(
        static_cast<unsigned>(r.conn.getPagedSearchMax()),
        [&] { return LdapRead(r, q.domain, q.filter, q.base, attrs, q.scope); },
        q.maxCount > 0 ? static_cast<unsigned>(q.maxCount) : 0, q.ops(), q.names.get()));
    int handle = r.conn.sessionData().addLdapSearch(search.release());
    SetOpSuccess(r);
    r.out += handle;
  } catch (const ULMOException& e) {
    SetOpFailure(r, e, std::string(), std::string());
    r.out += IPCException(e.what());
  }
}

void LegacyLdapPagedSearchNext(LegacyRequest& r) {
  int handle = r.in.getInt();
  if (static_cast<uint32_t>(handle) >= r.conn.sessionData().ldapSearchSlots()) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Ldap paged next: no search %d", handle);
    SetOpFailure(r, QHN_ERR_NONE, 0, kInvalidHandle);
    r.out += IPCException(kInvalidHandle);
    return;
  }
  auto* search = dynamic_cast<LdapPagedSearchData1*>(r.conn.sessionData().ldapSearch(handle));
  if (search == nullptr) TORVIC_THROW(BadDataException, 2, "%s", kInvalidHandle);
  try {
    ADObjectList page = search->nextPage();
    bool restrict = search->useCache() && search->getAttrFilter() != nullptr;
    if (!r.isSuperUser() || restrict) {
      for (ADObject& o : page) ShowObject(r, o, restrict, search->getAttrFilter());
    }
    SetOpSuccess(r);
    r.out += page;
    if (page.empty()) r.conn.sessionData().removeLdapSearch(handle);
  } catch (const ULMOException& e) {
    r.conn.sessionData().removeLdapSearch(handle);
    SetOpFailure(r, e, std::string(), std::string());
    r.out += IPCException(e.what());
  }
}

}  // namespace torvic
