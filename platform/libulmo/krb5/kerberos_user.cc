#include "platform/libulmo/krb5/kerberos_user.h"

#include <krb5.h>
#include <strings.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

[[noreturn]] void Fail(krb5_context ctx, krb5_error_code code, const char* what) {
  const char* text = krb5_get_error_message(ctx, code);
  std::string message = std::string(what) + ": " + (text != nullptr ? text : "");
  krb5_free_error_message(ctx, text);
  throw KerberosException(code, message.c_str(), __FILE__, __LINE__, "KerberosException");
}

// The Kerberos objects of one check, freed with it.
struct Check {
  explicit Check(krb5_context c) : ctx(c) {}
  ~Check() {
    if (ticket != nullptr) krb5_free_ticket(ctx, ticket);
    if (keytab != nullptr) krb5_kt_close(ctx, keytab);
    if (auth != nullptr) krb5_auth_con_free(ctx, auth);
  }
  krb5_context ctx;
  krb5_auth_context auth = nullptr;
  krb5_keytab keytab = nullptr;
  krb5_ticket* ticket = nullptr;
};

std::string Unparsed(krb5_context ctx, krb5_const_principal p) {
  char* text = nullptr;
  krb5_error_code code = krb5_unparse_name_flags(ctx, p, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &text);
  if (code != 0) Fail(ctx, code, "unparse principal");
  std::string out = text;
  krb5_free_unparsed_name(ctx, text);
  return out;
}

// The ticket's server is the service, or the account the KDC names it by:
// "host/testhost" and "host/testhost.example.test" are "TESTHOST$".
bool SameService(const std::string& server, const std::string& service) {
  if (strcasecmp(server.c_str(), service.c_str()) == 0) return true;
  size_t slash = service.find('/');
  if (slash == std::string::npos) return false;
  std::string host = service.substr(slash + 1);
  host = host.substr(0, host.find('.'));
  return !host.empty() && strcasecmp(server.c_str(), (host + "$").c_str()) == 0;
}

}  // namespace

ADObject getKerberosUser(ADAgent& agent, const std::string& request, const std::string& service) {
  KerberosContextAutoPtr holder(CloneKerberosContext(agent.getKerberosContext()));
  krb5_context ctx = holder;
  Check check(ctx);
  krb5_error_code code = krb5_auth_con_init(ctx, &check.auth);
  if (code != 0) Fail(ctx, code, "auth context");
  // The replay cache of the host's services.
  krb5_data piece = {0, 4, const_cast<char*>("host")};
  krb5_rcache rcache = nullptr;
  code = krb5_get_server_rcache(ctx, &piece, &rcache);
  if (code != 0) Fail(ctx, code, "replay cache");
  // Held by the auth context from here, which closes it.
  code = krb5_auth_con_setrcache(ctx, check.auth, rcache);
  if (code != 0) Fail(ctx, code, "replay cache");
  const std::string& name = agent.config().keytab;
  code = name.empty() ? krb5_kt_default(ctx, &check.keytab)
                      : krb5_kt_resolve(ctx, name.c_str(), &check.keytab);
  if (code != 0) Fail(ctx, code, "keytab");
  krb5_data data = {0, static_cast<unsigned int>(request.size()),
                    const_cast<char*>(request.data())};
  krb5_flags options = 0;
  code = krb5_rd_req(ctx, &check.auth, &data, nullptr, check.keytab, &options, &check.ticket);
  if (code != 0) Fail(ctx, code, "service request");
  std::string server = Unparsed(ctx, check.ticket->server);
  if (!service.empty() && !SameService(server, service)) {
    Fail(ctx, KRB5KRB_AP_WRONG_PRINC, ("a request for " + server + ", not " + service).c_str());
  }
  krb5_const_principal client = check.ticket->enc_part2->client;
  std::string realm(client->realm.data, client->realm.length);
  std::string account = Unparsed(ctx, client);
  ADObject user;
  if (strcasecmp(realm.c_str(), agent.config().realm().c_str()) == 0 &&
      account.find('/') == std::string::npos) {
    user = UserObjectHelper::GetObjectHelper()->findUserByName(account, COPS_DEFAULTS, false);
  } else {
    user = UserObjectHelper::GetObjectHelper()->findUserByName(account + "@" + realm,
                                                               COPS_DEFAULTS, true);
  }
  if (user.isNull() || user.isNegative()) {
    TORVIC_THROW(BaseException, BE_NOT_FOUND, "No directory user %s@%s", account.c_str(),
                 realm.c_str());
  }
  return user;
}

}  // namespace torvic
