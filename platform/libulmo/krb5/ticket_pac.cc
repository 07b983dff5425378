#include "platform/libulmo/krb5/ticket_pac.h"

#include <string>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

[[noreturn]] void Refuse(krb5_error_code code, const std::string& text) {
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

}  // namespace

PacPtr TicketPac(krb5_context ctx, krb5_ticket* ticket) {
  if (ticket == nullptr || ticket->enc_part2 == nullptr) {
    Refuse(KRB5KRB_AP_ERR_BAD_INTEGRITY, "ticket not decrypted");
  }
  krb5_authdata** found = nullptr;
  CheckKerberos(ctx, krb5_find_authdata(ctx, ticket->enc_part2->authorization_data, nullptr,
                                        KRB5_AUTHDATA_WIN2K_PAC, &found),
                "find the PAC");
  if (found == nullptr || found[0] == nullptr || found[1] != nullptr) {
    krb5_free_authdata(ctx, found);
    Refuse(KRB5_KDB_NOENTRY, "the ticket carries no single PAC");
  }
  krb5_pac pac = nullptr;
  krb5_error_code rc = krb5_pac_parse(ctx, found[0]->contents, found[0]->length, &pac);
  krb5_free_authdata(ctx, found);
  CheckKerberos(ctx, rc, "parse the PAC");
  return PacPtr(pac, PacFree{ctx});
}

void VerifyTicketPac(krb5_context ctx, krb5_keytab keytab, krb5_ticket* ticket) {
  PacPtr pac = TicketPac(ctx, ticket);
  krb5_keytab_entry entry;
  CheckKerberos(ctx,
                krb5_kt_get_entry(ctx, keytab, ticket->server, ticket->enc_part.kvno,
                                  ticket->enc_part.enctype, &entry),
                "read the host key");
  krb5_error_code rc = krb5_pac_verify(ctx, pac.get(), ticket->enc_part2->times.authtime,
                                       ticket->enc_part2->client, &entry.key, nullptr);
  krb5_free_keytab_entry_contents(ctx, &entry);
  CheckKerberos(ctx, rc, "verify the PAC's server checksum");
}

}  // namespace torvic
