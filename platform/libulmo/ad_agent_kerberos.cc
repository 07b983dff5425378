// The directory user behind a Kerberos service ticket.
#include <krb5/krb5.h>
#include <strings.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// Frees what the ticket check holds on every path.
struct ApReqCheck {
  krb5_context ctx;
  krb5_keytab keytab = nullptr;
  krb5_auth_context auth = nullptr;
  krb5_ticket* ticket = nullptr;
  explicit ApReqCheck(krb5_context c) : ctx(c) {}
  ~ApReqCheck() {
    if (ticket != nullptr) krb5_free_ticket(ctx, ticket);
    if (auth != nullptr) krb5_auth_con_free(ctx, auth);
    if (keytab != nullptr) krb5_kt_close(ctx, keytab);
  }
};

std::string Component(const krb5_data& d) { return std::string(d.data, d.length); }

bool IsService(krb5_const_principal p, const std::string& service) {
  return p->length >= 1 && strcasecmp(Component(p->data[0]).c_str(), service.c_str()) == 0;
}

// Whether the keytab holds a key of `service` ("<service>/<host>").
bool KeytabHasService(krb5_context ctx, krb5_keytab keytab, const std::string& service) {
  krb5_kt_cursor cursor;
  if (krb5_kt_start_seq_get(ctx, keytab, &cursor) != 0) return false;
  bool found = false;
  krb5_keytab_entry entry;
  while (!found && krb5_kt_next_entry(ctx, keytab, &entry, &cursor) == 0) {
    found = entry.principal->length == 2 && IsService(entry.principal, service);
    krb5_free_keytab_entry_contents(ctx, &entry);
  }
  krb5_kt_end_seq_get(ctx, keytab, &cursor);
  return found;
}

}  // namespace

ADObject ADAgent::getKerberosUser(const krb5_data& ticket, const std::string& service,
                                  krb5_data* reply) {
  if (reply != nullptr) *reply = krb5_data{0, 0, nullptr};
  if (ticket.length == 0 || ticket.data == nullptr) {
    TORVIC_THROW(BadDataException, 0, "Empty Kerberos ticket");
  }
  KerberosContextAutoPtr ctx(CloneKerberosContext(getKerberosContext()));
  ApReqCheck check(ctx);
  krb5_error_code rc = config_.keytab.empty()
                           ? krb5_kt_default(ctx, &check.keytab)
                           : krb5_kt_resolve(ctx, config_.keytab.c_str(), &check.keytab);
  if (rc != 0) ThrowKerberos(ctx, rc, "open keytab");
  // Any key of the host's keytab may open the ticket; its service is
  // checked after.
  rc = krb5_rd_req(ctx, &check.auth, &ticket, nullptr, check.keytab, nullptr, &check.ticket);
  if (rc != 0) ThrowKerberos(ctx, rc, "verify service ticket");
  // A directory KDC may name the server by its account (the machine's own
  // principal) instead of the service asked for: such a ticket counts for
  // the services whose keys the keytab holds.
  krb5_const_principal server = check.ticket->server;
  char* serverName = nullptr;
  bool machine = krb5_unparse_name(ctx, server, &serverName) == 0 &&
                 strcasecmp(serverName, config_.principal().c_str()) == 0;
  krb5_free_unparsed_name(ctx, serverName);
  if (!service.empty() && !IsService(server, service) &&
      !(machine && KeytabHasService(ctx, check.keytab, service))) {
    TORVIC_THROW(BadDataException, 0, "Kerberos ticket of %s is not for service %s",
                 Component(server->length > 0 ? server->data[0] : server->realm).c_str(),
                 service.c_str());
  }
  krb5_const_principal client = check.ticket->enc_part2->client;
  std::string realm = Component(client->realm);
  if (client->length != 1 || strcasecmp(realm.c_str(), config_.realm().c_str()) != 0) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "Kerberos client of another realm or kind");
  }
  std::string name = Component(client->data[0]);
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByName(name, COPS_DEFAULTS, false);
  if (user.isInvalidNSSEntry()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "User '%s' not found", name.c_str());
  }
  return user;
}

}  // namespace torvic
