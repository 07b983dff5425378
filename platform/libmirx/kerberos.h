// Holders of Kerberos library objects (MIT krb5). Each owns one object and
// releases it in its destructor, so a thrown exception leaks nothing.
//
// KerberosContext creates the process's context from the Kerberos
// configuration. A configuration file that the library cannot parse is moved
// to its name with ".bad" appended (a previous such file is replaced) and the
// context starts with an empty profile, so a broken file never stops the
// daemon. Its mutex is for the context's users; the holder never takes it.
#ifndef OSTREL_PLATFORM_LIBMIRX_KERBEROS_H
#define OSTREL_PLATFORM_LIBMIRX_KERBEROS_H

#include <krb5/krb5.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/libmirx/torvic_thread.h"

// The logger of the Kerberos holders.
extern const char KERBEROS_WRAP_LOGGER[];  // "base.kerberos.wrap"

// What KerberosContext takes from the settings.
struct KerberosContextSettings {
  std::string confFileName;     // the file moved aside when it cannot be parsed
  bool allowWeakCrypto = true;  // passed to krb5_allow_weak_crypto
};

// The library's own configuration file: the first entry of KRB5_CONFIG when
// set, else "/etc/krb5.conf".
std::string DefaultKrb5ConfFile();

// The settings in force: torvic::PN::KRB5_CONFFILE_NAME (default
// DefaultKrb5ConfFile()) and torvic::PN::KRB5_ALLOW_WEAK_CRYPTO (default true)
// of torvic::Props(), unless another source was installed.
KerberosContextSettings CurrentKerberosContextSettings();
// Installs another settings source (empty function: torvic::Props() again).
void SetKerberosContextSettingsSource(std::function<KerberosContextSettings()> source);

class KerberosContext {
 public:
  // Throws KerberosException with the library's code when no context can be
  // created, even with an empty profile.
  KerberosContext();
  ~KerberosContext();
  KerberosContext(const KerberosContext&) = delete;
  KerberosContext& operator=(const KerberosContext&) = delete;

  krb5_context get() const { return ctx_; }
  torvic::Mutex& mutex() { return mutex_; }

  // A new context with this one's settings (krb5_copy_context), copied
  // under the mutex like any other use of the context, for one thread's
  // own work. The caller frees it (KerberosContextAutoPtr). Throws
  // KerberosException when it cannot be copied.
  krb5_context clone();

  // The host name (or, without one, the address) of the KDC that the
  // context last received an answer from; "" when it has used none. Learnt
  // from the library's trace of its exchanges.
  std::string getCurrentKDC() const;

  struct TraceState;

 private:
  torvic::Mutex mutex_;
  std::unique_ptr<TraceState> trace_;
  krb5_context ctx_ = nullptr;
};

class KerberosContextAutoPtr {
 public:
  explicit KerberosContextAutoPtr(krb5_context ctx) : ctx_(ctx) {}
  ~KerberosContextAutoPtr() {
    if (ctx_ != nullptr) krb5_free_context(ctx_);
  }
  KerberosContextAutoPtr(const KerberosContextAutoPtr&) = delete;
  KerberosContextAutoPtr& operator=(const KerberosContextAutoPtr&) = delete;
  operator krb5_context() const { return ctx_; }  // NOLINT

 private:
  krb5_context ctx_;
};

// A credential cache handle. Left open on destruction unless okToFree()
// (close) or okToDestroy() (destroy the cache) was called.
class KerberosCCache {
 public:
  explicit KerberosCCache(krb5_context ctx) : ctx_(ctx) {}
  ~KerberosCCache();
  KerberosCCache(const KerberosCCache&) = delete;
  KerberosCCache& operator=(const KerberosCCache&) = delete;

  krb5_ccache* operator&() { return &cc_; }
  operator krb5_ccache() const { return cc_; }  // NOLINT
  void okToFree() { close_ = true; }
  void okToDestroy() {
    close_ = false;
    destroy_ = true;
  }

 private:
  krb5_ccache cc_ = nullptr;
  bool close_ = false;
  bool destroy_ = false;
  krb5_context ctx_;
};

// An iteration over a cache's credentials.
class KerberosCCacheCursor {
 public:
  // Throws KerberosException when the iteration cannot start.
  KerberosCCacheCursor(krb5_context ctx, krb5_ccache cc);
  ~KerberosCCacheCursor();
  KerberosCCacheCursor(const KerberosCCacheCursor&) = delete;
  KerberosCCacheCursor& operator=(const KerberosCCacheCursor&) = delete;

  // 0 while credentials come back in `creds`; KRB5_CC_END after the last.
  krb5_error_code getNextCreds(krb5_creds* creds);

 private:
  krb5_context ctx_;
  krb5_ccache cc_;
  krb5_cc_cursor cursor_ = nullptr;
  bool started_ = false;
};

// One credentials structure held by value; its contents are freed.
class KerberosCredentials {
 public:
  explicit KerberosCredentials(krb5_context ctx);
  ~KerberosCredentials();
  KerberosCredentials(const KerberosCredentials&) = delete;
  KerberosCredentials& operator=(const KerberosCredentials&) = delete;

  // Zeroes the structure without freeing its contents (they moved elsewhere).
  void clear();
  krb5_creds* operator&() { return &creds_; }
  krb5_creds* operator->() { return &creds_; }

 private:
  krb5_creds creds_;
  krb5_context ctx_;
};

class KerberosCredentialsAutoPtr {
 public:
  explicit KerberosCredentialsAutoPtr(krb5_context ctx) : ctx_(ctx) {}
  ~KerberosCredentialsAutoPtr() {
    if (creds_ != nullptr) krb5_free_creds(ctx_, creds_);
  }
  KerberosCredentialsAutoPtr(const KerberosCredentialsAutoPtr&) = delete;
  KerberosCredentialsAutoPtr& operator=(const KerberosCredentialsAutoPtr&) = delete;
  krb5_creds** operator&() { return &creds_; }
  operator krb5_creds*() const { return creds_; }  // NOLINT

 private:
  krb5_creds* creds_ = nullptr;
  krb5_context ctx_;
};

// A decoded ticket; freed only after okToFree().
class KerberosTicket {
 public:
  explicit KerberosTicket(krb5_context ctx) : ctx_(ctx) {}
  ~KerberosTicket() {
    if (ticket_ != nullptr && free_) krb5_free_ticket(ctx_, ticket_);
  }
  KerberosTicket(const KerberosTicket&) = delete;
  KerberosTicket& operator=(const KerberosTicket&) = delete;
  krb5_ticket** operator&() { return &ticket_; }
  operator krb5_ticket*() const { return ticket_; }  // NOLINT
  void okToFree() { free_ = true; }

 private:
  krb5_ticket* ticket_ = nullptr;
  bool free_ = false;
  krb5_context ctx_;
};

// A principal; freed only while the free flag is set.
class KerberosPrincipal {
 public:
  explicit KerberosPrincipal(krb5_context ctx) : ctx_(ctx) {}
  ~KerberosPrincipal() {
    if (free_ && principal_ != nullptr) krb5_free_principal(ctx_, principal_);
  }
  KerberosPrincipal(const KerberosPrincipal&) = delete;
  KerberosPrincipal& operator=(const KerberosPrincipal&) = delete;
  krb5_principal* operator&() { return &principal_; }
  operator krb5_principal() const { return principal_; }  // NOLINT
  void okToFree(bool free) { free_ = free; }

 private:
  krb5_principal principal_ = nullptr;
  bool free_ = false;
  krb5_context ctx_;
};

// A data buffer. Filling it through operator& (a library call that
// allocates) makes it owned; borrow() holds a buffer that stays the
// caller's. Owned data is freed, zeroed first when `wipe` was given.
class KerberosData {
 public:
  explicit KerberosData(bool wipe);
  ~KerberosData() { free_kdata(); }
  KerberosData(const KerberosData&) = delete;
  KerberosData& operator=(const KerberosData&) = delete;

  krb5_data* operator&();
  const krb5_data& get() const { return data_; }
  void borrow(char* data, unsigned int length);
  bool owned() const { return owned_; }
  void free_kdata();

 private:
  krb5_data data_;
  bool owned_ = false;
  bool wipe_;
};

#endif
