#include "ldap/my_binding.h"

#include "cache/object_cache.h"
#include "context.h"
#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_shredder.h"

#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

bool Empty(const torvic::ADObject& o) { return o.isNull() || o.size() == 0; }

}  // namespace

void CacheList(torvic::ADObjectList list, const char* const* attrs) { GetContextTab()->cache->cacheList(list, attrs); }

template <typename Op>
void MyBinding::retry(Op op) {
  try {
    op();
    return;
  } catch (const std::exception&) {
    if (binding_->isConnected()) throw;
  }
  // The library binding does not reopen a lost connection by itself.
  binding_->connect("", "", false);
  op();
}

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
  retry([&] { o = binding_->fetch(dn, attrs, filter, false); });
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
  retry([&] { binding_->getAttributeValues(object, name, 0); });
}

torvic::ADObjectList MyBinding::children(torvic::ADObject& object, const char* const*) {
  return search("(objectClass=*)", object.dn(), nullptr, 1, 0);
}

void MyBinding::add(torvic::ADObject& object) {
  GetContextTab()->cache->remove(object.dn());
  retry([&] { binding_->add(object); });
}

void MyBinding::rename(torvic::ADObject& object, const std::string& newName) {
  GetContextTab()->cache->remove(object.dn());
  retry([&] { binding_->rename(object, newName); });
}

void MyBinding::move(torvic::ADObject& object, const std::string& newParent) {
  GetContextTab()->cache->remove(object.dn());
  if (zolt::lower(LDAPBinding::parent(object.dn())) == zolt::lower(newParent)) return;
  retry([&] { binding_->move(object, newParent); });
}

void MyBinding::update(torvic::ADObject& object, int mode) {
  GetContextTab()->cache->remove(object.dn());
  retry([&] { binding_->update(object, mode); });
}

void MyBinding::remove(torvic::ADObject& object, bool tree) {
  GetContextTab()->cache->remove(object.dn());
  retry([&] { binding_->remove(object, tree); });
}

void DeleteTree(std::shared_ptr<MyBinding> binding, torvic::ADObject object) {
  torvic::ADObjectList kids = binding->children(object, nullptr);
  for (auto it = kids.begin(); it != kids.end(); ++it) {
    DeleteTree(binding, *it);
    binding->remove(*it, false);
  }
}

namespace {

[[noreturn]] void KerberosFailure(krb5_context ctx, krb5_error_code rc, const char* what) {
  const char* text = krb5_get_error_message(ctx, rc);
  char msg[512];
  snprintf(msg, sizeof msg, "%s:%s", what, text);
  krb5_free_error_message(ctx, text);
  throw KerberosException(rc, msg, __FILE__, __LINE__, "KerberosException");
}

}  // namespace

void ChangeUserPassword(const std::string& user, const std::string& password, std::shared_ptr<MyBinding> binding) {
  size_t at = user.find('@');
  if (at == std::string::npos)
    throw torvic::BadDataException(0, "User name must include domain", __FILE__, __LINE__,
                                   "torvic::BadDataException");
  std::string principalText = user.substr(0, at + 1) + zolt::upper(user.substr(at + 1));
  KerberosContext ctx;
  krb5_ccache cc = nullptr;
  krb5_error_code rc = krb5_cc_resolve(ctx.get(), binding->getCCName().c_str(), &cc);
  if (rc != 0) KerberosFailure(ctx.get(), rc, "resolve cache");
  krb5_principal principal = nullptr;
  rc = krb5_parse_name(ctx.get(), principalText.c_str(), &principal);
  if (rc != 0) {
    krb5_cc_close(ctx.get(), cc);
    KerberosFailure(ctx.get(), rc, "parse user name");
  }
  int result = 0;
  krb5_data codeText = {}, resultText = {};
  Shredder pw(password);
  rc = krb5_set_password_using_ccache(ctx.get(), cc, const_cast<char*>(pw.c_str()), principal, &result, &codeText,
                                      &resultText);
  krb5_free_data_contents(ctx.get(), &codeText);
  krb5_free_data_contents(ctx.get(), &resultText);
  krb5_free_principal(ctx.get(), principal);
  krb5_cc_close(ctx.get(), cc);
  if (rc != 0 || result != 0)
    throw torvic::BadDataException(0, "Cannot change password", __FILE__, __LINE__, "torvic::BadDataException");
}
