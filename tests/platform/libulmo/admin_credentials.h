// The test domain controller's administrator logged in with its password,
// the ticket stored in a credential cache: what `kinit Administrator` gives.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_ADMIN_CREDENTIALS_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_ADMIN_CREDENTIALS_H

#include <string>

#include "dc/test_dc.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/torvic_shredder.h"

namespace torvictest {

// Throws as the login does when the DC refuses or cannot be reached.
inline void StoreAdminCredentials(const harness::TestDc& dc, const std::string& ccache) {
  KerberosContext ctx;
  KerberosCredentials creds(ctx.get());
  Shredder pw(dc.adminPassword());
  torvic::GetPasswordCredentials(ctx.get(), "Administrator@" + dc.realm(), pw.view(), "", &creds);
  torvic::StoreCredentials(ctx.get(), ccache, &creds);
}

}  // namespace torvictest

#endif
