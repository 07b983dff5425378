#include "ulmoutils.h"

#include <krb5/krb5.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/password_prompt.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

const char kFallbackUser[] = "Administrator";

zolt::LoggerPtr Log() { return zolt::getLogger("cli.credentials"); }
zolt::LoggerPtr DiagLog() { return zolt::getLogger("cli.credentials", true); }

// The file caches this program filled from a password: removed when it ends,
// so that a tool leaves no administrator's ticket behind.
class TemporaryCaches {
 public:
  ~TemporaryCaches() {
    for (const std::string& name : names_) {
      try {
        Krb5CredentialsCache::GetCCache()->clearCCache("", name);
      } catch (const std::exception&) {
      }
    }
  }
  void add(const std::string& name) { names_.insert(name); }

 private:
  std::set<std::string> names_;
};

TemporaryCaches& Temporaries() {
  static TemporaryCaches caches;
  return caches;
}

// "user" -> "user@REALM", "user@" -> "user@REALM", "user@realm" -> "user@REALM".
std::string QualifyUser(const std::string& user, const std::string& domain) {
  std::string realm = zolt::upper(domain);
  size_t at = user.find('@');
  if (at == std::string::npos) return user + "@" + realm;
  if (at + 1 == user.size()) return user + realm;
  return user.substr(0, at + 1) + zolt::upper(user.substr(at + 1));
}

Shredder Prompt(const std::string& user) {
  std::string prompt = user + "'s password: ";
  Shredder2 typed = qhn_getpass(prompt.c_str());
  return Shredder(typed.data(), typed.size());
}

// Whether a binding to `domain` made with the cache works.
bool CacheWorks(const std::string& cache, const std::string& domain, const std::string& user) {
  try {
    ADBinding probe(domain, cache, false, "");
    probe.connect("", "", false);
    return true;
  } catch (const TORVICException& e) {
    DiagLog()->log(zolt::Logger::DIAG, __FILE__, __LINE__, __func__,
                   "The discovered credential cache for user: %sdoes not work for domain: %s.reason: %s Using "
                   "Administrator user instead",
                   user.c_str(), domain.c_str(), e.what());
    return false;
  }
}

}  // namespace

bool DetermineCredentials(std::string& user, bool passwordGiven, Shredder& password, std::string& cacheName,
                          const std::string& domain, bool interactive) {
  bool supplied = !cacheName.empty();
  bool useCache = false;
  if (user.empty() && passwordGiven) user = kFallbackUser;
  if (user.empty() && !passwordGiven) {
    if (cacheName.empty()) cacheName = Krb5CredentialsCache::GetCCache()->findUserCCache(getuid(), true);
    if (cacheName.empty()) {
      user = kFallbackUser;
    } else {
      user = Krb5CredentialsCache::GetUPN(cacheName);
      if (supplied || domain.empty()) {
        if (domain.empty())
          Log()->log(zolt::Logger::DEBUG, __FILE__, __LINE__, __func__,
                     "No AD domain supplied, so cannot verify if credential is good for binding.");
        useCache = true;
      } else if (CacheWorks(cacheName, domain, user)) {
        useCache = true;
      } else {
        cacheName.clear();
        user = kFallbackUser;
      }
    }
  }
  if (!useCache && !user.empty() && !passwordGiven) {
    if (!interactive)
      throw BadDataException(0, "No credentials found, need user and password", __FILE__, __LINE__,
                             "torvic::BadDataException");
    if (!domain.empty()) user = QualifyUser(user, domain);
    password = Prompt(user);
  }
  DiagLog()->log(zolt::Logger::DIAG, __FILE__, __LINE__, __func__, "Using %s's %s credentials", user.c_str(),
                 useCache ? "cached" : "password");
  return useCache;
}

bool DetermineCredentials(std::string& user, Shredder& password, std::string& cacheName,
                          const std::string& domain, bool interactive) {
  return DetermineCredentials(user, !password.empty(), password, cacheName, domain, interactive);
}

namespace {

// A user's credentials: the caller's own cache, or a new one filled by an AS
// exchange with the password.
std::string UserCache(const std::string& user, Shredder* password, void* memoryToken, bool interactive) {
  std::string name = user;
  size_t at = name.find('@');
  if (at != std::string::npos) name = name.substr(0, at + 1) + zolt::upper(name.substr(at + 1));
  Shredder pw = password != nullptr ? *password : Shredder();
  uid_t uid = getuid();
  gid_t gid = getgid();
  std::string cache;
  if (DetermineCredentials(name, pw, cache, "", interactive)) return cache;
  if (password != nullptr) *password = pw;
  KerberosContext ctx;
  KerberosCredentials creds(ctx.get());
  GetPasswordCredentials(ctx.get(), name, pw.view(), "", &creds);
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_parse_name(ctx.get(), name.c_str(), &principal);
  if (rc != 0) throw BadDataException(rc, "parse name", __FILE__, __LINE__, "torvic::BadDataException");
  krb5_free_principal(ctx.get(), principal);
  if (memoryToken != nullptr) {
    char buf[1032];
    snprintf(buf, sizeof buf, "MEMORY:%p", memoryToken);
    cache = buf;
    StoreCredentials(ctx.get(), cache, &creds);
  } else {
    cache = Krb5CredentialsCache::GetCCache()->newUserCCacheName(uid);
    Krb5CredentialsCache::GetCCache()->writeUserCCache(ctx.get(), cache, &creds, uid, gid);
    Temporaries().add(cache);
  }
  return cache;
}

}  // namespace

std::string getCCName(CCNSource source, const std::string& user, Shredder* password, std::string* principal,
                      void* memoryToken, void*, bool interactive) {
  std::string name;
  switch (source) {
    case CCN_USER_DEFAULT:
      name = Krb5CredentialsCache::GetCCache()->findUserCCache(getuid(), true);
      break;
    case CCN_MACHINE:
      name = Krb5CredentialsCache::GetMachineCCache();
      break;
    case CCN_USER:
      name = UserCache(user, password, memoryToken, interactive);
      break;
  }
  if (principal != nullptr) *principal = Krb5CredentialsCache::GetUPN(name);
  return name;
}

std::shared_ptr<ADBinding> getBindingPtr(CCNSource source, const std::string& domain, const std::string& user,
                                         const Shredder& password, std::string& ccName,
                                         const std::string& server, bool gc, bool interactive,
                                         void* memoryToken) {
  Shredder pw = password;
  ccName = getCCName(source, user, &pw, nullptr, memoryToken, nullptr, interactive);
  if (ccName.empty()) throw BaseException(1008, "No credential cache found", __FILE__, __LINE__, "BaseException");
  std::string d = domain.empty() ? loadSetting(SETTING_DOMAIN_NAME, false) : domain;
  auto binding = std::make_shared<ADBinding>(d, ccName, gc, server);
  binding->connect(server, "", false);
  return binding;
}

std::string getBindingUser(const std::shared_ptr<ADBinding>& binding) {
  return Krb5CredentialsCache::GetUPN(binding->getCCName());
}

void setSDFlag(const std::shared_ptr<ADBinding>& binding, bool full) {
  int want = full ? 7 : 4;
  if (binding->getSDFlag() != want) {
    binding->setSDFlag(want);
    binding->connect("", "", false);
  }
}

}  // namespace torvic
