#include "platform/libulmo/ldap/ad_binding.h"

#include <ldap.h>

#include <strings.h>

#include <algorithm>
#include <climits>

#include "platform/libulmo/dns/dc_locator.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

std::vector<std::string> AttrList(const char* const* attrs) {
  std::vector<std::string> v;
  for (; attrs != nullptr && *attrs != nullptr; ++attrs) v.emplace_back(*attrs);
  return v;
}

// Attributes a write never sends: the DN (the entry's name) and the
// system's own bookkeeping attributes.
// Attributes the directory keeps itself: an object read earlier holds stale
// copies of them once it has been written, and writing them is refused.
bool Writable(const std::string& name) {
  static const char* const kMaintained[] = {"uSNChanged",  "uSNCreated",           "whenChanged",
                                            "whenCreated", "objectGUID",           "replPropertyMetaData",
                                            "instanceType", "dSCorePropagationData", "name",
                                            "modifyTimeStamp", "createTimeStamp"};
  for (const char* m : kMaintained)
    if (strcasecmp(name.c_str(), m) == 0) return false;
  return strcasecmp(name.c_str(), AD_DN) != 0 && strncasecmp(name.c_str(), "torvic", 6) != 0;
}

std::vector<std::string> Values(const torvic::ADAttribute& attr) {
  std::vector<std::string> v(attr.begin(), attr.end());
  std::sort(v.begin(), v.end());
  return v;
}

// The RDN type of a DN ("CN" of "CN=x,..."), "" when it has none.
std::string RdnType(const std::string& dn) {
  std::string rdn = LDAPBinding::RDN(dn);
  size_t eq = rdn.find('=');
  return eq == std::string::npos ? std::string() : rdn.substr(0, eq);
}

// No limit, for a time-out of zero or less.
int Limit(int seconds) { return seconds > 0 ? seconds : INT_MAX; }

}  // namespace

PagedObjectList::PagedObjectList(Source source, int sizeLimit)
    : source_(std::move(source)), left_(sizeLimit > 0 ? sizeLimit : -1) {
  read();
}

PagedObjectList::PagedObjectList(std::vector<torvic::ADObject> objects, size_t pageSize) : left_(-1) {
  auto all = std::make_shared<std::vector<torvic::ADObject>>(std::move(objects));
  size_t step = pageSize > 0 ? pageSize : 1, start = 0;
  source_ = [all, step, start](bool* more) mutable {
    size_t end = std::min(all->size(), start + step);
    std::vector<torvic::ADObject> page(all->begin() + static_cast<long>(start), all->begin() + static_cast<long>(end));
    start = end;
    *more = end < all->size();
    return page;
  };
  read();
}

void PagedObjectList::read() {
  bool more = false;
  std::vector<torvic::ADObject> page = source_(&more);
  if (left_ >= 0) {
    if (page.size() > static_cast<size_t>(left_)) page.resize(static_cast<size_t>(left_));
    left_ -= static_cast<long>(page.size());
    if (left_ == 0) more = false;
  }
  page_ = std::move(page);
  more_ = more;
}

torvic::ADObjectList PagedObjectList::page() const {
  torvic::ADObjectList l;
  for (const torvic::ADObject& o : page_) l.insert(o);
  return l;
}

bool PagedObjectList::isLastPage() const { return !more_; }

void PagedObjectList::nextPage() {
  if (more_) read();
}

ADBinding::ADBinding(const std::string& domain, const std::string& ccName, bool gc, const std::string& server,
                     void*)
    : domain_(zolt::lower(domain)), ccName_(ccName), gc_(gc), server_(server) {}

ADBinding::~ADBinding() = default;

void ADBinding::connect(const std::string&, const std::string&, bool) {
  HostPortList dcs;
  int port = gc_ ? kGlobalCatalogPort : torvic::LdapConnection::kDefaultPort;
  if (!server_.empty()) {
    dcs.emplace_back(server_, port);
  } else {
    std::string why;
    for (const HostPort& hp : torvic::LocateDomainControllers(domain_, {}, true, &why))
      dcs.emplace_back(hp.getHostname(), port);
    if (dcs.empty())
      throw torvic::DNSUnavailableException(0, ("No domain controller found for " + domain_ + ": " + why).c_str(),
                                            __FILE__, __LINE__, "torvic::DNSUnavailableException");
  }
  // The first controller that binds; the last failure when none does.
  for (auto it = dcs.begin(); it != dcs.end(); ++it) {
    auto c = std::make_shared<torvic::LdapConnection>(*it, timeouts_);
    try {
      c->bindWithCache(ccName_);
    } catch (const std::exception& e) {
      if (std::next(it) == dcs.end() || !LDAPBinding::isServerUnavailableException(e)) throw;
      continue;
    }
    conn_ = std::move(c);
    root_ = torvic::ADObject();
    return;
  }
}

bool ADBinding::isConnected() const { return conn_ && conn_->isConnected(); }

void ADBinding::connectToWritable() {
  if (!isConnected()) connect();
}

std::string ADBinding::getServer() const { return conn_ ? conn_->server().getHostname() : std::string(); }

torvic::LdapConnection& ADBinding::conn() { return *connection(); }

std::shared_ptr<torvic::LdapConnection> ADBinding::connection() {
  if (!conn_)
    throw LDAPException(LDAP_SERVER_DOWN, "Not connected to a domain controller", __FILE__, __LINE__,
                                "LDAPException");
  return conn_;
}

std::string ADBinding::rootAttribute(const char* name) {
  if (root_.isNull() || root_.size() == 0) root_ = fetch("", nullptr, AD_ALL_OBJECTS);
  return root_.getString(name, "");
}

int ADBinding::domainLevel() { return zolt::atoi(rootAttribute("domainFunctionality")); }

int ADBinding::forestLevel() { return zolt::atoi(rootAttribute("forestFunctionality")); }

void ADBinding::setLdapTimeout(int seconds, int) {
  timeouts_.connect = Limit(seconds);
  timeouts_.bind = Limit(seconds);
}

void ADBinding::setSearchTimeout(int seconds, int) { timeouts_.search = Limit(seconds); }

torvic::ADObject ADBinding::fetch(const std::string& dn, const char* const* attrs, const std::string& filter,
                                  bool) {
  std::vector<torvic::ADObject> found = conn().search(dn, 0, filter, AttrList(attrs), sdFlags_);
  return found.empty() ? torvic::ADObject() : found.front();
}

void ADBinding::modify(const std::string& dn, const std::vector<torvic::LdapChange>& changes) {
  conn().modify(dn, changes);
}

void ADBinding::remove(torvic::ADObject& object, bool tree) { conn().remove(object.dn(), tree); }

void ADBinding::add(torvic::ADObject& object) {
  std::vector<torvic::LdapChange> attrs;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const torvic::ADAttribute& a = it->second;
    if (Writable(a.name()) && !a.empty()) attrs.push_back({LDAP_MOD_ADD, a.name(), Values(a)});
  }
  conn().add(object.dn(), attrs);
}

void ADBinding::rename(torvic::ADObject& object, const std::string& newName) {
  std::string dn = object.dn();
  std::string type = RdnType(dn);
  if (type.empty() || newName.empty())
    throw torvic::BadDataException(0, ("Cannot rename " + dn + " to \"" + newName + "\"").c_str(), __FILE__,
                                   __LINE__, "torvic::BadDataException");
  std::string rdn = newName;
  if (strncasecmp(newName.c_str(), (type + "=").c_str(), type.size() + 1) != 0)
    rdn = type + "=" + LDAPBinding::escapeRDNValue(newName);
  conn().rename(dn, rdn, std::string());
  std::string parent = LDAPBinding::parent(dn);
  object.dn(parent.empty() ? rdn : rdn + "," + parent);
}

void ADBinding::move(torvic::ADObject& object, const std::string& newParent) {
  std::string dn = object.dn();
  std::string rdn = LDAPBinding::RDN(dn);
  conn().rename(dn, rdn, newParent);
  object.dn(rdn + "," + newParent);
}

void ADBinding::update(torvic::ADObject& object, int mode) {
  int op;
  switch (mode) {
    case -1:
    case 2: op = LDAP_MOD_REPLACE; break;
    case 0: op = LDAP_MOD_ADD; break;
    case 1: op = LDAP_MOD_DELETE; break;
    default:
      throw torvic::BadDataException(0, ("Invalid update mode: " + std::to_string(mode)).c_str(), __FILE__,
                                     __LINE__, "torvic::BadDataException");
  }
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (Writable(it->second.name())) names.push_back(it->second.name());
  if (names.empty()) return;
  // The entry as it is now, every range of each attribute.
  std::vector<torvic::ADObject> found = conn().search(object.dn(), 0, AD_ALL_OBJECTS, names, sdFlags_);
  if (found.empty())
    throw LDAPNoSuchObjectException(LDAP_NO_SUCH_OBJECT, ("No such object: " + object.dn()).c_str(), __FILE__,
                                    __LINE__, "LDAPNoSuchObjectException");
  torvic::ADObject& now = found.front();
  std::vector<torvic::LdapChange> changes;
  for (const std::string& name : names) {
    std::vector<std::string> mine = Values(object[name]);
    std::vector<std::string> theirs = now.attributeExists(name, true) ? Values(now[name]) : std::vector<std::string>();
    std::vector<std::string> values;
    if (op == LDAP_MOD_REPLACE) {
      if (mine == theirs) continue;
      values = mine;
    } else if (op == LDAP_MOD_ADD) {
      std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(values));
    } else {
      std::set_intersection(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(values));
    }
    if (op != LDAP_MOD_REPLACE && values.empty()) continue;
    changes.push_back({op, name, values});
  }
  conn().modify(object.dn(), changes, sdFlags_);
}

void ADBinding::getAttributeValues(torvic::ADObject& object, const std::string& name, int) {
  std::vector<torvic::ADObject> found = conn().search(object.dn(), 0, AD_ALL_OBJECTS, {name}, sdFlags_);
  torvic::ADAttribute& attr = object[name];
  attr.clear();
  if (!found.empty() && found.front().attributeExists(name, true)) attr.copy(found.front()[name]);
}

PagedObjectList ADBinding::pagedSearch(int pageSize, const std::string& filter, const std::string& base,
                                       const char* const* attrs, int scope, int sizeLimit, void*) {
  std::shared_ptr<torvic::LdapConnection> c = connection();
  std::string from = base;
  if (from.empty() && !gc_) from = c->defaultNamingContext();
  std::vector<std::string> names = AttrList(attrs);
  int size = pageSize > 0 ? pageSize : 100, flags = sdFlags_;
  // No page larger than the objects wanted.
  if (sizeLimit > 0 && sizeLimit < size) size = sizeLimit;
  auto cookie = std::make_shared<std::string>();
  return PagedObjectList(
      [c, from, filter, names, scope, size, flags, cookie](bool* more) {
        std::vector<torvic::ADObject> page = c->searchPage(from, scope, filter, names, flags, size, cookie.get());
        *more = !cookie->empty();
        return page;
      },
      sizeLimit);
}
