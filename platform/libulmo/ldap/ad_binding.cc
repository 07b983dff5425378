#include "platform/libulmo/ldap/ad_binding.h"

#include <ldap.h>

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

// No limit, for a time-out of zero or less.
int Limit(int seconds) { return seconds > 0 ? seconds : INT_MAX; }

}  // namespace

PagedObjectList::PagedObjectList(std::vector<torvic::ADObject> objects, size_t pageSize)
    : objects_(std::move(objects)), pageSize_(pageSize > 0 ? pageSize : 1) {}

torvic::ADObjectList PagedObjectList::page() const {
  torvic::ADObjectList l;
  for (size_t i = start_; i < objects_.size() && i < start_ + pageSize_; ++i) l.insert(objects_[i]);
  return l;
}

bool PagedObjectList::isLastPage() const { return start_ + pageSize_ >= objects_.size(); }

void PagedObjectList::nextPage() {
  if (!isLastPage()) start_ += pageSize_;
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
    std::unique_ptr<torvic::LdapConnection> c(new torvic::LdapConnection(*it, timeouts_));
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

torvic::LdapConnection& ADBinding::conn() {
  if (!conn_)
    throw LDAPException(LDAP_SERVER_DOWN, "Not connected to a domain controller", __FILE__, __LINE__,
                                "LDAPException");
  return *conn_;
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

void ADBinding::remove(torvic::ADObject& object, bool tree) { conn().remove(object.dn(), tree); }

void ADBinding::getAttributeValues(torvic::ADObject& object, const std::string& name, int) {
  std::vector<torvic::ADObject> found = conn().search(object.dn(), 0, AD_ALL_OBJECTS, {name}, sdFlags_);
  torvic::ADAttribute& attr = object[name];
  attr.clear();
  if (!found.empty() && found.front().attributeExists(name, true)) attr.copy(found.front()[name]);
}

PagedObjectList ADBinding::pagedSearch(int pageSize, const std::string& filter, const std::string& base,
                                       const char* const* attrs, int scope, int sizeLimit, void*) {
  std::string from = base;
  if (from.empty() && !gc_) from = conn().defaultNamingContext();
  std::vector<torvic::ADObject> found = conn().search(from, scope, filter, AttrList(attrs), sdFlags_);
  if (sizeLimit > 0 && found.size() > static_cast<size_t>(sizeLimit)) found.resize(static_cast<size_t>(sizeLimit));
  return PagedObjectList(std::move(found), pageSize > 0 ? static_cast<size_t>(pageSize) : 100);
}
