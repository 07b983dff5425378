#include "ldap/my_binding.h"

#include "cache/object_cache.h"
#include "context.h"

#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

bool Empty(const torvic::ADObject& o) { return o.isNull() || o.size() == 0; }

}  // namespace

void CacheList(torvic::ADObjectList list, const char* const* attrs) { GetContextTab()->cache->cacheList(list, attrs); }

void MyBinding::getRoot() {
  torvic::ADObject root = fetch("", nullptr, AD_ALL_OBJECTS);
  if (Empty(root))
    throw torvic::BadDataException(0, "Can't get root object from DC", __FILE__, __LINE__,
                                   "torvic::BadDataException");
  std::string forest = torvic::DN::domainFromDn(root.getString(AD_ROOT_NAMING_CTX, ""));
  torvic::ADObject domain = fetch(torvic::DN::dnFromDomain(getDomain()), nullptr, AD_ALL_OBJECTS);
  domainSid_ = domain.isNull() ? torvic::SID() : domain.sid();
  forest_ = forest;
}

std::string MyBinding::getForest() {
  if (forest_.empty()) getRoot();
  return forest_;
}

torvic::SID MyBinding::getDomainSid() {
  if (forest_.empty()) getRoot();
  return domainSid_;
}

torvic::ADObject MyBinding::fetch(const std::string& dn, const char* const* attrs, const std::string& filter) {
  // The root entries of different domains are told apart by the domain's DN.
  std::string suffix = dn.empty() ? zolt::lower(torvic::DN::dnFromDomain(getDomain())) : std::string();
  Cache& cache = *GetContextTab()->cache;
  torvic::ADObject hit = cache.lookupDN(dn, attrs, suffix);
  if (!hit.isNull()) return hit;
  torvic::ADObject o;
  try {
    o = binding_->fetch(dn, attrs, filter, false);
  } catch (const std::exception&) {
    if (binding_->isConnected()) throw;
    // The library binding does not reopen a lost connection by itself.
    binding_->connect("", "", false);
    o = binding_->fetch(dn, attrs, filter, false);
  }
  if (!Empty(o)) cache.cacheObject(o, attrs, suffix);
  return o;
}

torvic::ADObjectList MyBinding::search(const std::string& filter, const std::string& base, const char* const* attrs,
                                       int scope, int sizeLimit) {
  Cache& cache = *GetContextTab()->cache;
  torvic::ADObjectList cached = cache.search(filter, base, attrs);
  if (!cached.empty()) return cached;
  auto start = [&] {
    if (!binding_->isConnected()) binding_->connect("", "", false);
    return binding_->pagedSearch(100, filter, base, attrs, scope, sizeLimit, nullptr);
  };
  std::unique_ptr<PagedObjectList> pages;
  try {
    pages.reset(new PagedObjectList(start()));
  } catch (const std::exception&) {
    if (binding_->isConnected()) throw;
    binding_->connect("", "", false);
    pages.reset(new PagedObjectList(start()));
  }
  torvic::ADObjectList result;
  int left = sizeLimit;
  for (;;) {
    torvic::ADObjectList page = pages->page();
    for (auto it = page.begin(); it != page.end(); ++it) {
      result.insert(*it);
      if (sizeLimit > 0 && --left == 0) {
        CacheList(result, attrs);
        return result;
      }
    }
    if (pages->isLastPage()) {
      CacheList(result, attrs);
      return result;
    }
    pages->nextPage();
  }
}

void MyBinding::getAttributeValues(torvic::ADObject& object, const std::string& name) {
  try {
    binding_->getAttributeValues(object, name, 0);
    return;
  } catch (const std::exception&) {
    if (binding_->isConnected()) throw;
  }
  binding_->connect("", "", false);
  binding_->getAttributeValues(object, name, 0);
}
