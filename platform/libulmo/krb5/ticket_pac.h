// The PAC of a service ticket that the host keytab has decrypted, and its
// server checksum: the one proof, for a host, that the KDC issued it for the
// ticket's client at the ticket's authentication time.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_TICKET_PAC_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_TICKET_PAC_H

#include <krb5.h>

#include <memory>
#include <type_traits>

namespace torvic {

struct PacFree {
  krb5_context ctx;
  void operator()(krb5_pac pac) const { krb5_pac_free(ctx, pac); }
};
typedef std::unique_ptr<std::remove_pointer<krb5_pac>::type, PacFree> PacPtr;

// The ticket's one PAC (inside its if-relevant container). KerberosException
// for a ticket not decrypted, none or two PACs, or a PAC that does not parse.
PacPtr TicketPac(krb5_context ctx, krb5_ticket* ticket);

// Refuses (KerberosException, its text naming why) a decrypted ticket whose
// PAC is missing, malformed, or whose server checksum was not made with the
// key in `keytab` for the ticket's server, kvno and enctype over this PAC,
// this client and this authentication time.
void VerifyTicketPac(krb5_context ctx, krb5_keytab keytab, krb5_ticket* ticket);

}  // namespace torvic

#endif  // OSTREL_PLATFORM_LIBULMO_KRB5_TICKET_PAC_H
