#include "platform/libulmo/krb5/krb5_login.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

struct OptFree {
  krb5_context ctx;
  void operator()(krb5_get_init_creds_opt* o) const { krb5_get_init_creds_opt_free(ctx, o); }
};
typedef std::unique_ptr<krb5_get_init_creds_opt, OptFree> OptPtr;

struct KeytabClose {
  krb5_context ctx;
  void operator()(_krb5_kt* kt) const { krb5_kt_close(ctx, kt); }
};
typedef std::unique_ptr<_krb5_kt, KeytabClose> KeytabPtr;

OptPtr NewOptions(krb5_context ctx) {
  krb5_get_init_creds_opt* o = nullptr;
  krb5_error_code rc = krb5_get_init_creds_opt_alloc(ctx, &o);
  if (rc != 0) ThrowKerberos(ctx, rc, "allocate options");
  // Addresses would tie the tickets to this host's interfaces.
  krb5_get_init_creds_opt_set_address_list(o, nullptr);
  krb5_get_init_creds_opt_set_forwardable(o, 1);
  krb5_get_init_creds_opt_set_renew_life(o, 7 * 24 * 3600);
  return OptPtr(o, OptFree{ctx});
}

void ParsePrincipal(krb5_context ctx, const std::string& name, KerberosPrincipal& p) {
  krb5_error_code rc = krb5_parse_name(ctx, name.c_str(), &p);
  if (rc != 0) ThrowKerberos(ctx, rc, "parse principal name");
  p.okToFree(true);
}

KeytabPtr OpenKeytab(krb5_context ctx, const std::string& keytab) {
  krb5_keytab kt = nullptr;
  std::string name = keytab.find(':') == std::string::npos ? "FILE:" + keytab : keytab;
  krb5_error_code rc = krb5_kt_resolve(ctx, name.c_str(), &kt);
  if (rc != 0) ThrowKerberos(ctx, rc, "resolve keytab");
  return KeytabPtr(kt, KeytabClose{ctx});
}

}  // namespace

bool IsKdcUnreachable(krb5_error_code code) {
  return code == KRB5_KDC_UNREACH || code == KRB5_REALM_CANT_RESOLVE ||
         code == KRB5_REALM_UNKNOWN;
}

void ThrowKerberos(krb5_context ctx, krb5_error_code code, const char* what) {
  const char* lib = ctx != nullptr ? krb5_get_error_message(ctx, code) : nullptr;
  std::string text = std::string(what) + ": " + (lib != nullptr ? lib : "unknown error");
  if (lib != nullptr) krb5_free_error_message(ctx, lib);
  if (IsKdcUnreachable(code))
    throw BaseException(BE_NETWORK_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

krb5_context NewKerberosContext() {
  krb5_context ctx = nullptr;
  krb5_error_code rc = krb5_init_context(&ctx);
  if (rc != 0) ThrowKerberos(nullptr, rc, "krb5_init_context");
  return ctx;
}

krb5_context CloneKerberosContext(KerberosContext& holder) { return holder.clone(); }

void GetPasswordCredentials(krb5_context ctx, const std::string& principal,
                            SecretView password, const std::string& service, krb5_creds* out) {
  KerberosPrincipal client(ctx);
  ParsePrincipal(ctx, principal, client);
  OptPtr opt = NewOptions(ctx);
  if (!service.empty()) {
    // Tickets for the password service are short and plain.
    krb5_get_init_creds_opt_set_tkt_life(opt.get(), 5 * 60);
    krb5_get_init_creds_opt_set_renew_life(opt.get(), 0);
    krb5_get_init_creds_opt_set_forwardable(opt.get(), 0);
    krb5_get_init_creds_opt_set_proxiable(opt.get(), 0);
  }
  // Without a prompter an expired password is reported (KRB5KDC_ERR_KEY_EXP)
  // rather than changed on the spot.
  krb5_error_code rc = krb5_get_init_creds_password(
      ctx, out, client, password.c_str(), nullptr, nullptr, 0,
      service.empty() ? nullptr : service.c_str(), opt.get());
  if (rc != 0) ThrowKerberos(ctx, rc, "password login");
}

void GetKeytabCredentials(krb5_context ctx, const std::string& principal,
                          const std::string& keytab, const std::string& service,
                          krb5_creds* out) {
  KerberosPrincipal client(ctx);
  ParsePrincipal(ctx, principal, client);
  KeytabPtr kt = OpenKeytab(ctx, keytab);
  OptPtr opt = NewOptions(ctx);
  krb5_error_code rc = krb5_get_init_creds_keytab(
      ctx, out, client, kt.get(), 0, service.empty() ? nullptr : service.c_str(), opt.get());
  if (rc != 0) ThrowKerberos(ctx, rc, "keytab login");
}

void VerifyCredentials(krb5_context ctx, krb5_creds* creds, const std::string& server,
                       const std::string& keytab) {
  KerberosPrincipal sp(ctx);
  ParsePrincipal(ctx, server, sp);
  KeytabPtr kt = OpenKeytab(ctx, keytab);
  krb5_verify_init_creds_opt vopt;
  krb5_verify_init_creds_opt_init(&vopt);
  krb5_verify_init_creds_opt_set_ap_req_nofail(&vopt, 1);
  krb5_error_code rc = krb5_verify_init_creds(ctx, creds, sp, kt.get(), nullptr, &vopt);
  if (rc != 0) ThrowKerberos(ctx, rc, "verify credentials");
}

void ValidatePassword(krb5_context ctx, const std::string& principal, SecretView password,
                      krb5_creds* out, const std::string& hostService,
                      const std::string& keytab) {
  GetPasswordCredentials(ctx, principal, password, "", out);
  if (!keytab.empty()) VerifyCredentials(ctx, out, hostService, keytab);
}

void GetServiceTicket(krb5_context ctx, krb5_ccache ccache, const std::string& service,
                      krb5_creds* out) {
  KerberosPrincipal client(ctx);
  krb5_error_code rc = krb5_cc_get_principal(ctx, ccache, &client);
  if (rc != 0) ThrowKerberos(ctx, rc, "read cache principal");
  client.okToFree(true);
  KerberosPrincipal server(ctx);
  ParsePrincipal(ctx, service, server);
  krb5_creds in;
  memset(&in, 0, sizeof in);
  in.client = client;
  in.server = server;
  krb5_creds* got = nullptr;
  rc = krb5_get_credentials(ctx, 0, ccache, &in, &got);
  if (rc != 0) ThrowKerberos(ctx, rc, "get service ticket");
  // The contents move to the caller's structure; only the shell is freed.
  *out = *got;
  free(got);
}

void StoreCredentials(krb5_context ctx, const std::string& ccname, krb5_creds* creds) {
  KerberosCCache cc(ctx);
  krb5_error_code rc = krb5_cc_resolve(ctx, ccname.c_str(), &cc);
  if (rc != 0) ThrowKerberos(ctx, rc, "resolve cache");
  cc.okToFree();
  rc = krb5_cc_initialize(ctx, cc, creds->client);
  if (rc != 0) ThrowKerberos(ctx, rc, "initialise cache");
  rc = krb5_cc_store_cred(ctx, cc, creds);
  if (rc != 0) ThrowKerberos(ctx, rc, "store credentials");
}

void getKrb5EncList(krb5_enctype* list, size_t length, const std::string& text) {
  if (length == 0) return;
  static const char kDefault[] = "aes256-cts-hmac-sha1-96 aes128-cts-hmac-sha1-96 arcfour-hmac";
  std::string names = text.empty() ? kDefault : text;
  size_t n = 0;
  for (size_t at = 0; at < names.size() && n + 1 < length;) {
    size_t end = names.find_first_of(" ,", at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    krb5_enctype type = 0;
    if (!name.empty() && krb5_string_to_enctype(&name[0], &type) == 0) list[n++] = type;
    at = end + 1;
  }
  list[n] = 0;
}

bool FirstCredential(krb5_context ctx, const std::string& ccname, KerberosCredentials& cred) {
  KerberosCCache cache(ctx);
  krb5_error_code rc = krb5_cc_resolve(ctx, ccname.c_str(), &cache);
  if (rc != 0) {
    char text[512];
    const char* why = krb5_get_error_message(ctx, rc);
    snprintf(text, sizeof text, "while resolving ccache %s:%s", ccname.c_str(),
             why != nullptr ? why : "");
    krb5_free_error_message(ctx, why);
    throw KerberosException(rc, text, __FILE__, __LINE__, "KerberosException");
  }
  cache.okToFree();
  KerberosCCacheCursor cursor(ctx, cache);
  for (;;) {
    if (cursor.getNextCreds(&cred) != 0) return false;
    if (!krb5_is_config_principal(ctx, cred->server)) return true;
    krb5_free_cred_contents(ctx, &cred);
    cred.clear();
  }
}

void SetDefaultTgsEnctypes(krb5_context ctx) {
  const size_t kRoom = 17;
  krb5_enctype types[kRoom];
  getKrb5EncList(types, kRoom, std::string());
  krb5_set_default_tgs_enctypes(ctx, types);
}

std::string ClientName(krb5_context ctx, const krb5_creds* creds) {
  if (creds == nullptr || creds->client == nullptr) return std::string();
  char* name = nullptr;
  if (krb5_unparse_name(ctx, creds->client, &name) != 0) return std::string();
  std::string out(name);
  krb5_free_unparsed_name(ctx, name);
  return out;
}

}  // namespace torvic
