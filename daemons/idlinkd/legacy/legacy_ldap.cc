// The legacy LDAP requests: fetch (21), search (16), paged search (22) and
// its next page (23).
//
// A paged search lives in the connection's session data under its handle,
// the search's position in the table; a removed search leaves its slot
// empty, so the other handles stay valid, and asking for an empty slot is a
// bad request. At most SessionData::kMaxLdapSearches are open; those unused
// for 900 seconds are dropped when the connection opens another.
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "platform/libulmo/ldap/ldap_search_data.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ldap_binding.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT1); }

constexpr long kStaleSearchSeconds = 900;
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

}  // namespace

std::vector<ADObject> IPCClient1::ldapRead(const std::string& domain, const std::string& filter,
                                           const std::string& base,
                                           const std::vector<std::string>& attrs, int scope) {
  std::vector<ADObject> found;
  if (domain.empty()) {
    found = agent().search(filter, attrs, base, scope);
  } else {
    PooledBinding binding = domains().getLdapBinding(domain);
    found = binding->search(base, scope, filter, attrs);
  }
  for (ADObject& o : found) o = ADObjectHelper::unixView(o);
  return found;
}

void IPCClient1::showObject(ADObject& object, bool restrict, const char* const* names) {
  if (object.isNull()) return;
  if (!isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(object);
  if (restrict) object = ADObjectHelper::restrictedCopy(object, names);
}

void IPCClient1::doLdapFetch(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string domain = in.getString();
  std::string dn = in.getString();
  AttributeNames names(in);
  bool useCache = in.getInt() != 0;
  TORVIC_LOG(Log(), Logger::DEBUG, "Ldap fetch: domain = %s, dn = %s, %s", domain.c_str(),
             dn.c_str(), useCache ? "cache" : "no cache");
  try {
    std::vector<ADObject> found = ldapRead(
        domain, AD_ALL_OBJECTS, dn, ADObjectHelper::directoryAttributes(names.get()), 0);
    ADObject object = found.empty() ? ADObject() : found.front();
    showObject(object, useCache && names.given(), names.get());
    setOpSuccess(reply);
    reply += object;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Ldap fetch of %s failed: %s", dn.c_str(), e.what());
    setOpFailure(reply, e, "Ldap Fetch", dn);
    if (LDAPBinding::isNotFoundException(e)) {
      reply += IPCExceptionDerived<5>(e.what());
    } else if (LDAPBinding::isServerUnavailableException(e)) {
      reply += IPCExceptionDerived<2>(e.what());
    } else {
      reply += IPCException(e.what());
    }
  }
}

void IPCClient1::doLdapSearch(const IPCRequest& request, IPCReply& reply) {
  SearchFields q(const_cast<IPCRequest&>(request));
  TORVIC_LOG(Log(), Logger::DEBUG, "Ldap search: domain = %s, filter = %s, base = %s, scope = %d",
             q.domain.c_str(), q.filter.c_str(), q.base.c_str(), q.scope);
  try {
    std::vector<ADObject> found = ldapRead(q.domain, q.filter, q.base,
                                           ADObjectHelper::directoryAttributes(q.names.get()),
                                           q.scope);
    if (q.maxCount > 0 && found.size() > static_cast<size_t>(q.maxCount)) found.resize(q.maxCount);
    ADObjectList list;
    for (ADObject& o : found) {
      showObject(o, q.restrict(), q.names.get());
      list.insert(o);
    }
    setOpSuccess(reply);
    reply += list;
  } catch (const LDAPNoSuchObjectException& e) {
    setOpFailure(reply, e, std::string(), std::string());
    reply += IPCExceptionDerived<5>(e.what());
  } catch (const ULMOException& e) {
    setOpFailure(reply, e, std::string(), std::string());
    reply += IPCException(e.what());
  }
}

void IPCClient1::doLdapPagedSearch(const IPCRequest& request, IPCReply& reply) {
  SearchFields q(const_cast<IPCRequest&>(request));
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Ldap paged search: domain = %s, filter = %s, base = %s, scope = %d",
             q.domain.c_str(), q.filter.c_str(), q.base.c_str(), q.scope);
  sessionData().clearStaleLdapSearches(kStaleSearchSeconds);
  try {
    std::vector<std::string> attrs = ADObjectHelper::directoryAttributes(q.names.get());
    std::unique_ptr<LdapPagedSearchData1> search(new LdapPagedSearchData1(
        static_cast<unsigned>(getPagedSearchMax()),
        [&] { return ldapRead(q.domain, q.filter, q.base, attrs, q.scope); },
        q.maxCount > 0 ? static_cast<unsigned>(q.maxCount) : 0, q.ops(), q.names.get()));
    int handle = sessionData().addLdapSearch(search.release());
    setOpSuccess(reply);
    reply += handle;
  } catch (const ULMOException& e) {
    setOpFailure(reply, e, std::string(), std::string());
    reply += IPCException(e.what());
  }
}

void IPCClient1::doLdapPagedSearchNext(const IPCRequest& request, IPCReply& reply) {
  int handle = const_cast<IPCRequest&>(request).getInt();
  if (static_cast<uint32_t>(handle) >= sessionData().ldapSearchSlots()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Ldap paged next: no search %d", handle);
    setOpFailure(reply, QHN_ERR_NONE, 0, kInvalidHandle);
    reply += IPCException(kInvalidHandle);
    return;
  }
  auto* search = dynamic_cast<LdapPagedSearchData1*>(sessionData().ldapSearch(handle));
  if (search == nullptr) TORVIC_THROW(BadDataException, 2, "%s", kInvalidHandle);
  try {
    ADObjectList page = search->nextPage();
    bool restrict = search->useCache() && search->getAttrFilter() != nullptr;
    if (!isSuperUser() || restrict) {
      for (ADObject& o : page) showObject(o, restrict, search->getAttrFilter());
    }
    setOpSuccess(reply);
    reply += page;
    if (page.empty()) sessionData().removeLdapSearch(handle);
  } catch (const ULMOException& e) {
    sessionData().removeLdapSearch(handle);
    setOpFailure(reply, e, std::string(), std::string());
    reply += IPCException(e.what());
  }
}

}  // namespace torvic
