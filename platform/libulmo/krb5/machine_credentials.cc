#include "platform/libulmo/krb5/machine_credentials.h"

#include "platform/libulmo/krb5/krb5_ccache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

constexpr time_t kRenewMargin = 300;

[[noreturn]] void ThrowKrb(krb5_context ctx, krb5_error_code code, const char* what) {
  const char* msg = ctx != nullptr ? krb5_get_error_message(ctx, code) : nullptr;
  std::string text = std::string(what) + ": " + (msg != nullptr ? msg : "Kerberos error");
  if (msg != nullptr) krb5_free_error_message(ctx, msg);
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

}  // namespace

MachineTicket::~MachineTicket() {
  if (cc_ != nullptr) krb5_cc_destroy(ctx_, cc_);
  if (ctx_ != nullptr) krb5_free_context(ctx_);
}

MachineCredentials::MachineCredentials(const std::string& keytab, const std::string& principal,
                                       Scope scope)
    : keytab_(keytab), principal_(principal), scope_(scope) {}

MachineCredentials::~MachineCredentials() {
  std::lock_guard<std::mutex> g(mtx_);
  if (scope_ == kProcessCache && current_ &&
      Krb5CredentialsCache::GetMachineCCache() == current_->ccName_) {
    Krb5CredentialsCache::SetMachineCCache("");
  }
}

std::shared_ptr<MachineTicket> MachineCredentials::get() {
  std::lock_guard<std::mutex> g(mtx_);
  if (!current_ || expired_ || current_->end_ - kRenewMargin <= zolt::Now()) {
    current_ = obtain();
    expired_ = false;
  }
  return current_;
}

// The ticket is kept: its cache is the one the process names until the next
// get() replaces it, and a cache that is named must stay readable.
void MachineCredentials::expire() {
  std::lock_guard<std::mutex> g(mtx_);
  expired_ = true;
}

void MachineCredentials::renew() {
  std::lock_guard<std::mutex> g(mtx_);
  current_ = obtain();
  expired_ = false;
}

time_t MachineCredentials::ticketTime() const {
  std::lock_guard<std::mutex> g(mtx_);
  return current_ && !expired_ ? current_->end_ : 0;
}

std::shared_ptr<MachineTicket> MachineCredentials::obtain() {
  std::shared_ptr<MachineTicket> t(new MachineTicket());
  krb5_error_code rc = krb5_init_context(&t->ctx_);
  if (rc != 0) ThrowKrb(nullptr, rc, "Cannot create Kerberos context");
  krb5_context ctx = t->ctx_;

  krb5_principal client = nullptr;
  rc = krb5_parse_name(ctx, principal_.c_str(), &client);
  if (rc != 0) ThrowKrb(ctx, rc, "Bad machine principal");
  krb5_keytab kt = nullptr;
  rc = keytab_.empty() ? krb5_kt_default(ctx, &kt) : krb5_kt_resolve(ctx, keytab_.c_str(), &kt);
  if (rc != 0) {
    krb5_free_principal(ctx, client);
    ThrowKrb(ctx, rc, "Cannot open keytab");
  }
  krb5_get_init_creds_opt* opt = nullptr;
  krb5_creds creds = {};
  rc = krb5_get_init_creds_opt_alloc(ctx, &opt);
  if (rc == 0) rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &t->cc_);
  if (rc == 0) rc = krb5_get_init_creds_keytab(ctx, &creds, client, kt, 0, nullptr, opt);
  bool haveCreds = rc == 0;
  if (rc == 0) rc = krb5_cc_initialize(ctx, t->cc_, client);
  if (rc == 0) rc = krb5_cc_store_cred(ctx, t->cc_, &creds);
  if (haveCreds) {
    t->end_ = creds.times.endtime;
    krb5_free_cred_contents(ctx, &creds);
  }
  if (opt != nullptr) krb5_get_init_creds_opt_free(ctx, opt);
  krb5_kt_close(ctx, kt);
  krb5_free_principal(ctx, client);
  if (rc != 0) ThrowKrb(ctx, rc, "Machine authentication failed");
  t->ccName_ = std::string("MEMORY:") + krb5_cc_get_name(ctx, t->cc_);
  if (scope_ == kProcessCache) Krb5CredentialsCache::SetMachineCCache(t->ccName_);

  return t;
}

}  // namespace torvic
