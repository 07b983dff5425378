// The client API's LDAP fetch and searches (908, 909, 910, 914, 929, 930,
// 931): searches stay open in the connection's session data between their
// "next" requests, at most SessionData::kMaxLdapSearches at a time.
//
// Every object a "next" request returns passes, whatever kind of search
// it came from, through the hiding rule (skipObject), the membership
// load, the attribute filter of the search and, for a client other than
// root, censor.
//
// Zone searches (options bit 0x40) are answered from the object helpers:
// the Unix view's attribute names in the filter are rewritten to the
// directory's, and a filter of a whole type is served by the connection's
// name-service enumeration; at most the request's maximum, and never more
// than 1000 objects.
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "platform/libulmo/ldap/ldap_search_data.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_QUIL); }

constexpr long kStaleSeconds = 900;
constexpr unsigned kSearchLimit = 1000;

// The request's attribute set, released with FreeMsgStringSet.
class AttributeSet {
 public:
  explicit AttributeSet(RequestMsg& request) { request.readStringSet(&names_); }
  ~AttributeSet() { FreeMsgStringSet(names_, 0); }
  AttributeSet(const AttributeSet&) = delete;
  AttributeSet& operator=(const AttributeSet&) = delete;
  const char* const* get() const { return names_; }
  bool empty() const { return names_ == nullptr || names_[0] == nullptr; }
  std::string text() const {
    std::string out;
    for (char** n = names_; n != nullptr && *n != nullptr; ++n) out += std::string(*n) + " ";
    return out;
  }

 private:
  char** names_ = nullptr;
};

// The binding of a request's domain: the agent's own for "", one of its own
// for another domain.
class RequestBinding {
 public:
  RequestBinding(ADAgent* agent, DomainService& domains, const std::string& domain)
      : agent_(agent), domains_(domains), domain_(domain) {}

  // The object, null when there is none; the root entry for an empty DN.
  ADObject fetch(const std::string& dn, const std::vector<std::string>& attrs) {
    try {
      std::vector<ADObject> found;
      if (domain_.empty() && !dn.empty()) {
        found = ClientAgent(agent_).search(AD_ALL_OBJECTS, attrs, dn, 0);
      } else {
        PooledBinding b = domains_.getLdapBinding(domain_);
        ADObject o = b->fetch(dn, attrs, AD_ALL_OBJECTS);
        if (!o.isNull()) found.push_back(o);
      }
      return found.empty() ? ADObject() : ADObjectHelper::unixView(found.front());
    } catch (const LDAPException& e) {
      if (LDAPBinding::isNotFoundException(e)) return ADObject();
      throw;
    }
  }

  std::vector<ADObject> search(const std::string& filter, const std::string& base,
                               const std::vector<std::string>& attrs, int scope) {
    std::vector<ADObject> found;
    if (domain_.empty()) {
      found = ClientAgent(agent_).search(filter, attrs, base, scope);
    } else {
      PooledBinding b = domains_.getLdapBinding(domain_);
      found = b->search(base, scope, filter, attrs);
    }
    for (ADObject& o : found) o = ADObjectHelper::unixView(o);
    return found;
  }

 private:
  ADAgent* agent_;
  DomainService& domains_;
  std::string domain_;
};

// The search of a "next" request's handle; LDAPException (-9) for a handle
// outside the table.
LdapPagedSearchData* SearchOf(ClientSessionData& session, int32_t handle) {
  if (static_cast<uint32_t>(handle) >= session.ldapSearchSlots()) {
    throw LDAPException(-9, "Invalid search handle", __FILE__, __LINE__, "LDAPException");
  }
  return session.ldapSearch(handle);
}

[[noreturn]] void WrongKind() {
  throw LogicException(-1, "session handle type error", __FILE__, __LINE__, "LogicException");
}

// The type a zone filter searches: groups when it names the group class.
int ZoneObjectType(const std::string& upperFilter) {
  return upperFilter.find("OBJECTCLASS=GROUP") != std::string::npos ||
                 upperFilter.find("OBJECTCATEGORY=GROUP") != std::string::npos ||
                 upperFilter.find(UpperCase(TORVIC_GROUPNAME)) != std::string::npos
             ? DSObjectType_Group
             : DSObjectType_User;
}

// A filter of a whole type: every Unix user or group.
bool WholeType(const std::string& upperFilter) {
  for (const std::string& f : {std::string("(OBJECTCATEGORY=") + UpperCase(AD_USER_CATEGORY) + ")",
                               std::string("(OBJECTCATEGORY=") + UpperCase(AD_GROUP_CATEGORY) + ")",
                               "(" + UpperCase(TORVIC_USERNAME) + "=*)",
                               "(" + UpperCase(TORVIC_GROUPNAME) + "=*)"}) {
    if (upperFilter == f) return true;
  }
  return false;
}

// The search of a zone filter (see the top of the file); `limit` is the
// most it may return.
LdapPagedSearchData2* ZoneSearch(SessionData& session, const std::string& filter,
                                 const std::string& base, unsigned limit) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Transforming zoneSearch filter %s", filter.c_str());
  if (limit == 0 || limit > kSearchLimit) limit = kSearchLimit;
  std::string upper = UpperCase(filter);
  int type = ZoneObjectType(upper);
  if (WholeType(upper)) {
    std::unique_ptr<SchemaLdapPagedSearchData> search(new SchemaLdapPagedSearchData(type, limit));
    TORVIC_LOG(Log(), Logger::DEBUG, "Explicitly starting iteration");
    session.startList(type, true, COPS_DEFAULTS);
    return search.release();
  }
  std::string rewritten = ADObjectHelper::directoryFilter(filter);
  TORVIC_LOG(Log(), Logger::DEBUG, "New zoneSearch filter %s", rewritten.c_str());
  ADObjectList list = ADObjectHelper::GetObjectHelper()->findByFilter(type, base, rewritten);
  if (list.size() > limit) list.resize(limit);
  return new LdapPagedSearchData2(list);
}

// The value of `attr` in a filter with "(&(objectclass=Group)(" + attr +
// "="; "" when the filter has no such term.
std::string GroupTermValue(const std::string& filter, const char* attr) {
  std::string prefix = std::string("(&(objectclass=Group)(") + attr + "=";
  std::string upper = UpperCase(filter);
  if (upper.find(UpperCase(prefix)) == std::string::npos) return std::string();
  size_t at = upper.find(UpperCase(attr));
  size_t eq = upper.find('=', at);
  size_t end = eq == std::string::npos ? eq : upper.find(')', eq);
  if (end == std::string::npos) return std::string();
  return filter.substr(eq + 1, end - eq - 1);
}

// The zone search found nothing: the group of the filter's gid or name.
LdapPagedSearchData2* GroupFallback(const std::string& filter, const CacheOps& ops) {
  ADObject group;
  std::string gid = GroupTermValue(filter, TORVIC_GID);
  std::string name = GroupTermValue(filter, TORVIC_GROUPNAME);
  if (!gid.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Searching for group/auto private group using gid=%s only.",
               gid.c_str());
    group = GroupObjectHelper::GetObjectHelper()->findGroupByGID(
        static_cast<gid_t>(strtoul(gid.c_str(), nullptr, 10)), true, ops);
  } else if (name.find('*') != std::string::npos) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Don't support * in group name '%s'.", name.c_str());
  } else if (!name.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "Searching for group/auto private group using gname=%s only.", name.c_str());
    group = GroupObjectHelper::GetObjectHelper()->findGroupByName(name, true, ops);
  }
  if (group.isNull() || group.isNegative() || !group.attributeExists(TORVIC_GROUPNAME, true))
    return nullptr;
  ADObjectList list;
  list.insert(group);
  return new LdapPagedSearchData2(list);
}

// A user's Unix groups, appended to `list`; returns how many were added.
size_t AddUnixGroups(ADObject& user, const CacheOps& ops, ADObjectList& list) {
  size_t before = list.size();
  ADObjectList groups = UserObjectHelper::GetObjectHelper()->fetchGroups(user, ops);
  for (const ADObject& g : groups) list.insert(g);
  return list.size() - before;
}

// Whether the account-name search's object is the one asked for: a Unix
// user or group of that account name (any case).
bool NamedUnixObject(const ADObject& o, const std::string& name) {
  return !o.isNull() && !o.isNegative() && o.attributeExists(TORVIC_UNIXNAME, true) &&
         strcasecmp(o.getString(AD_USERNAME, "").c_str(), name.c_str()) == 0;
}

}  // namespace

std::vector<RequestRow> QuilSearchRequestRows() {
  return {
      {908, doQUILLdapFetch},
      {909, doQUILLdapPagedSearch},
      {910, doQUILLdapPagedSearchGetNext},
      {914, doQUILLdapPagedSearchClose},
      {929, doQUILLdapSearch},
      {930, doQUILLdapSearchGetNext},
      {931, doQUILLdapSearchClose},
  };
}

void doQUILLdapFetch(RequestContext& c) {
  std::string domain = c.request.readString();
  std::string dn = c.request.readString();
  AttributeSet attrs(c.request);
  uint32_t options = c.request.readUInt32(true);
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapFetch domain=%s dn=%s", domain.c_str(), dn.c_str());
  SysStatusMap status;
  ADObject object;
  try {
    CacheOps ops = getCacheOps(options, true);
    object = RequestBinding(c.agent, c.conn.domains(), domain)
                 .fetch(dn, ADObjectHelper::directoryAttributes(attrs.get()));
    if (skipObject((options & QUIL_OPT_UNIX_ONLY) != 0, object, &c)) return;
    if ((options & QUIL_OPT_MEMBERSHIP) != 0)
      c.conn.groups().checkGroupMembership(object, true, false, false, ops);
    if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
    if (!attrs.empty() && ops.read()) object = ADObjectHelper::restrictedCopy(object, attrs.get());
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapFetch failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) writeADObject(object, c.reply);
}

void doQUILLdapPagedSearch(RequestContext& c) {
  std::string domain = c.request.readString();
  std::string filter = c.request.readString();
  std::string base = c.request.readString();
  AttributeSet attrs(c.request);
  int32_t scope = c.request.readInt32();
  uint32_t maxCount = c.request.readUInt32();
  uint32_t pageSize = c.request.readUInt32();
  uint32_t options = c.request.readUInt32(true);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "domain=%s filter=%s root=%s scope=%d maxCount=%u, pageSize=%u options=%u",
             domain.c_str(), filter.c_str(), base.c_str(), scope, maxCount, pageSize, options);
  if (Log()->isLevelEnabled(Logger::DEBUG))
    TORVIC_LOG(Log(), Logger::DEBUG, "attributes: %s", attrs.text().c_str());
  SysStatusMap status;
  int32_t handle = -1;
  uint32_t count = 0;
  bool lastPage = true;
  try {
    c.conn.sessionData().clearStaleLdapSearches(kStaleSeconds);
    CacheOps ops = getCacheOps(options, true);
    bool zone = (options & QUIL_OPT_ZONE) != 0;
    std::string user, userDn, name;
    int type = DSObjectType_User;
    const char* zoneAttr = EMPTY_STRING;
    std::unique_ptr<LdapPagedSearchData> list;    // cases answered from a list
    std::unique_ptr<LdapPagedSearchData2> paged;  // cases with a count
    if (filter == "FOREST_LIST" || filter == "DOMAIN_LIST") {
      ADObjectList found = filter == "FOREST_LIST" ? c.conn.domains().getForestList(scope)
                                                   : c.conn.domains().getDomainList(scope);
      count = static_cast<uint32_t>(found.size());
      list.reset(new LdapPagedSearchList(found));
    } else if (base.empty() && scope == 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Searching for RootDSE.");
      ADObjectList found;
      ADObject root = RequestBinding(c.agent, c.conn.domains(), domain).fetch("", {});
      if (!root.isNull()) found.insert(root);
      list.reset(new LdapPagedSearchList(found));
    } else if (isSecondaryGroupSearch(filter, user, userDn)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Searching for user's '%s' secondary group membership.",
                 user.c_str());
      ADObjectList found;
      ADObject u = UserObjectHelper::GetObjectHelper()->findUserByName(user, ops, false, true);
      if (!u.isNull() && !u.isNegative()) {
        AddUnixGroups(u, ops, found);
        TORVIC_LOG(Log(), Logger::DEBUG, "Found %d unix groups for user %s",
                   static_cast<int>(found.size()), user.c_str());
      } else if (!TorvicContext::GetMappedUser(user).empty()) {
        TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is a mapped user", user.c_str());
      }
      if (!userDn.empty() && DN::isDN(userDn) &&
          (u.isNull() || strcasecmp(u.dn().c_str(), userDn.c_str()) != 0)) {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "Searching for user's '%s' secondary group membership.", userDn.c_str());
        ADObject byDn = RequestBinding(c.agent, c.conn.domains(), "").fetch(userDn, {});
        if (!byDn.isNull() && !byDn.isNegative() && byDn.attributeExists(TORVIC_UNIXNAME, true)) {
          size_t added = AddUnixGroups(byDn, ops, found);
          TORVIC_LOG(Log(), Logger::DEBUG, "Found %d unix groups for user %s",
                     static_cast<int>(added), userDn.c_str());
        }
      }
      found.unique();
      count = static_cast<uint32_t>(found.size());
      list.reset(new LdapPagedSearchData2(found));
    } else if (isVAZNameSearch(filter, name, type)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Searching for VAZAccountName '%s' of category %s",
                 name.c_str(), DSObjectTypeToObjectName(type));
      ADObject o = type == DSObjectType_User
                       ? UserObjectHelper::GetObjectHelper()->findUserByName(name, ops, false, true)
                       : GroupObjectHelper::GetObjectHelper()->findGroupByName(name, true, ops);
      ADObjectList found;
      if (NamedUnixObject(o, name)) found.insert(o);
      list.reset(new LdapPagedSearchData2(found));
    } else if (zone && isDNSearch(filter, name, type)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Doing zone search for dn '%s' ", name.c_str());
      ADObject o = RequestBinding(c.agent, c.conn.domains(), domain)
                       .fetch(name, ADObjectHelper::directoryAttributes(attrs.get()));
      std::string want = type == DSObjectType_User ? AD_USER_CATEGORY : AD_GROUP_CATEGORY;
      ADObjectList found;
      if (!o.isNull() && !o.isNegative() && o.attributeExists(TORVIC_UNIXNAME, true) &&
          ADObjectHelper::category(o) == want) {
        found.insert(o);
      }
      list.reset(new LdapPagedSearchData2(found));
    } else if (zone && isZoneSearch(filter, zoneAttr)) {
      paged.reset(ZoneSearch(c.conn.sessionData(), filter, base, maxCount));
    } else {
      unsigned size = pageSize != 0 ? pageSize : static_cast<unsigned>(c.conn.getPagedSearchMax());
      RequestBinding binding(c.agent, c.conn.domains(), domain);
      std::vector<std::string> names = ADObjectHelper::directoryAttributes(attrs.get());
      paged.reset(new LdapPagedSearchData2(
          size, [&] { return binding.search(filter, base, names, scope); }, maxCount, ops));
    }
    if (paged) {
      if (paged->getCount() == 0 && zone && isZoneSearch(filter, zoneAttr) &&
          dynamic_cast<SchemaLdapPagedSearchData*>(paged.get()) == nullptr) {
        LdapPagedSearchData2* group = GroupFallback(filter, ops);
        if (group != nullptr) paged.reset(group);
      }
      paged->setAttrFilter(attrs.get());
      if (paged->getCacheOps().value() == 0) paged->getCacheOps() = ops;
      count = paged->getCount();
      lastPage = paged->isLastPage();
      list = std::move(paged);
    } else {
      // The list-backed cases too: their objects pass the attribute filter.
      list->setAttrFilter(attrs.get());
      if (list->getCacheOps().value() == 0) list->getCacheOps() = ops;
    }
    handle = c.conn.sessionData().addLdapSearch(list.release());
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapPagedSearch failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS) return;
  c.reply.writeUInt32(count);
  c.reply.writeBool(lastPage);
  c.reply.writeInt32(handle);
}

namespace {

// The next object of a search for a "next" request: the hiding rule drops
// objects until one is left; null at the end.
ADObject NextShown(ClientSessionData& session, LdapPagedSearchData* search, bool unixOnly) {
  auto* schema = dynamic_cast<SchemaLdapPagedSearchData*>(search);
  for (;;) {
    ADObject o;
    if (schema != nullptr) {
      int type = schema->getObjType();
      if (!session.isIterStarted(type)) session.startList(type, true, COPS_DEFAULTS);
      o = session.currentItem(type);
      if (o.isNull() || !schema->take()) return ADObject();
      session.nextItem(type);
    } else {
      o = search->nextObject();
      if (o.isNull()) return o;
    }
    if (!skipObject(unixOnly, o, nullptr)) return o;
  }
}

// The shared road of 910 and 930: `paged` writes 910's count and last-page
// fields, 930 the count 1.
void ServeNext(RequestContext& c, bool paged) {
  ClientSessionData& session = c.conn.sessionData();
  int32_t handle = c.request.readInt32();
  uint32_t options = c.request.readUInt32(true);
  if (!paged) TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapSearchGetNext handle=%d", handle);
  SysStatusMap status;
  int code = qhn::QHN_SUCCESS;
  uint32_t count = 0;
  bool lastPage = true;
  ADObject object;
  try {
    LdapPagedSearchData* search = SearchOf(session, handle);
    if (search == nullptr) WrongKind();
    search->touch();
    object = NextShown(session, search, (options & QUIL_OPT_UNIX_ONLY) != 0);
    if (object.isNull()) {
      code = qhn::QHN_NO_MORE;
    } else {
      if ((options & QUIL_OPT_MEMBERSHIP) != 0) {
        c.conn.groups().checkGroupMembership(object, true, false, false,
                                             search->useCache() ? COPS_DEFAULTS : COPS_NOCACHE);
      }
      const char* const* filter = search->getAttrFilter();
      if (filter != nullptr) {
        if ((options & QUIL_OPT_ZONE) != 0 &&
            ADObjectHelper::category(object) == AD_USER_CATEGORY) {
          for (const char* const* n = filter; *n != nullptr; ++n) {
            if (UpperCase(*n).find("SHADOW") != std::string::npos ||
                strcasecmp(*n, TORVIC_USERPASSWORD) == 0) {
              CacheOps ops = search->getCacheOps();
              UserObjectHelper::GetObjectHelper()->updateShadowData(object, ops);
              break;
            }
          }
        }
        object = ADObjectHelper::restrictedCopy(object, filter);
      }
      if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
      auto* pages = dynamic_cast<LdapPagedSearchData2*>(search);
      count = pages != nullptr && paged ? pages->getCount() : 1;
      lastPage = pages == nullptr || pages->isLastPage();
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "LDAP search next failed: %s", e.what());
    status.mapException(e, "");
    quilErrBundleWrite(c, status);
    return;
  }
  quilErrBundleWrite(c, code, 0, 0);
  if (code != qhn::QHN_SUCCESS) return;
  c.reply.writeUInt32(count);
  if (paged) c.reply.writeBool(lastPage);
  writeADObject(object, c.reply);
}

}  // namespace

void doQUILLdapPagedSearchGetNext(RequestContext& c) { ServeNext(c, true); }

void doQUILLdapSearchGetNext(RequestContext& c) { ServeNext(c, false); }

void doQUILLdapPagedSearchClose(RequestContext& c) {
  int32_t handle = c.request.readInt32();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapPagedSearchClose handle=%d", handle);
  c.conn.sessionData().removeLdapSearch(handle);
  quilErrBundleWrite(c, 0, 0, 0);
}

void doQUILLdapSearchClose(RequestContext& c) {
  int32_t handle = c.request.readInt32();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapSearchClose handle=%d", handle);
  c.conn.sessionData().removeLdapSearch(handle);
  quilErrBundleWrite(c, 0, 0, 0);
}

void doQUILLdapSearch(RequestContext& c) {
  std::string domain = c.request.readString();
  std::string filter = c.request.readString();
  std::string base = c.request.readString();
  AttributeSet attrs(c.request);
  int32_t scope = c.request.readInt32();
  uint32_t options = c.request.readUInt32(true);
  TORVIC_LOG(Log(), Logger::DEBUG, "domain=%s filter=%s root=%s scope=%d options=%u",
             domain.c_str(), filter.c_str(), base.c_str(), scope, options);
  if (Log()->isLevelEnabled(Logger::DEBUG))
    TORVIC_LOG(Log(), Logger::DEBUG, "attributes: %s", attrs.text().c_str());
  SysStatusMap status;
  uint32_t count = 0;
  int32_t handle = -1;
  try {
    c.conn.sessionData().clearStaleLdapSearches(kStaleSeconds);
    const char* zoneAttr = EMPTY_STRING;
    std::unique_ptr<LdapPagedSearchData> search;
    if ((options & QUIL_OPT_ZONE) != 0 && isZoneSearch(filter, zoneAttr)) {
      std::unique_ptr<LdapPagedSearchData2> zone(
          ZoneSearch(c.conn.sessionData(), filter, base, kSearchLimit));
      zone->setAttrFilter(attrs.get());
      zone->getCacheOps() = COPS_DEFAULTS;
      count = zone->getCount();
      search = std::move(zone);
    } else {
      std::vector<ADObject> found =
          RequestBinding(c.agent, c.conn.domains(), domain)
              .search(filter, base, ADObjectHelper::getAllAttributes(), scope);
      if (found.size() > kSearchLimit) found.resize(kSearchLimit);
      ADObjectList list;
      for (const ADObject& o : found) list.insert(o);
      count = static_cast<uint32_t>(list.size());
      search.reset(new LdapPagedSearchList(list));
    }
    handle = c.conn.sessionData().addLdapSearch(search.release());
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILLdapSearch failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() != qhn::QHN_SUCCESS) return;
  c.reply.writeUInt32(count);
  c.reply.writeInt32(handle);
}

}  // namespace torvic
