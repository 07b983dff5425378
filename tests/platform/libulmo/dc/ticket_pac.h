// The PAC of a user's ticket to the test host, issued by the test domain
// controller and decrypted with the host keytab, as the ticket carries it.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_DC_TICKET_PAC_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_DC_TICKET_PAC_H

#include <gtest/gtest.h>

#include <string>

#include "dc/test_dc.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/torvic_shredder.h"

namespace ticketpac {

// "" (and a failed expectation) when a step fails.
inline std::string TicketPac(const harness::TestDc& dc, const std::string& user) {
  using namespace torvic;  // NOLINT
  KerberosContext krb;
  krb5_context ctx = krb.get();
  KerberosCredentials tgt(ctx);
  GetPasswordCredentials(ctx, user + "@" + dc.realm(), Shredder(dc.user(user)->password), "",
                         &tgt);
  KerberosCCache mem(ctx);
  EXPECT_EQ(0, krb5_cc_new_unique(ctx, "MEMORY", nullptr, &mem));
  mem.okToDestroy();
  EXPECT_EQ(0, krb5_cc_initialize(ctx, mem, tgt->client));
  EXPECT_EQ(0, krb5_cc_store_cred(ctx, mem, &tgt));
  KerberosCredentials service(ctx);
  GetServiceTicket(ctx, mem, "host/testhost.example.test@" + dc.realm(), &service);
  KerberosTicket ticket(ctx);
  EXPECT_EQ(0, krb5_decode_ticket(&service->ticket, &ticket));
  ticket.okToFree();
  krb5_keytab kt = nullptr;
  EXPECT_EQ(0, krb5_kt_resolve(ctx, ("FILE:" + dc.keytab()).c_str(), &kt));
  EXPECT_EQ(0, krb5_server_decrypt_ticket_keytab(ctx, kt, ticket));
  krb5_kt_close(ctx, kt);
  krb5_authdata** found = nullptr;
  krb5_ticket* t = ticket;
  EXPECT_EQ(0, krb5_find_authdata(ctx, t->enc_part2->authorization_data, nullptr,
                                  KRB5_AUTHDATA_WIN2K_PAC, &found));
  std::string out;
  if (found != nullptr && found[0] != nullptr) {
    out.assign(reinterpret_cast<const char*>(found[0]->contents), found[0]->length);
  }
  krb5_free_authdata(ctx, found);
  EXPECT_FALSE(out.empty());
  return out;
}

}  // namespace ticketpac

#endif
