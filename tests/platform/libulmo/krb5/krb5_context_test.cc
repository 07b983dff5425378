#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness/tempdir.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

TEST(Krb5ContextTest, CloneKeepsTheConfiguration) {
  harness::TempDir dir;
  std::string conf =
      dir.write("krb5.conf", "[libdefaults]\n default_realm = CLONE.TEST\n");
  setenv("KRB5_CONFIG", conf.c_str(), 1);
  KerberosContext ctx;
  KerberosContextAutoPtr copy(CloneKerberosContext(ctx));
  char* realm = nullptr;
  ASSERT_EQ(krb5_get_default_realm(copy, &realm), 0);
  EXPECT_STREQ(realm, "CLONE.TEST");
  krb5_free_default_realm(copy, realm);
}

TEST(Krb5ContextTest, LibraryFailuresNameTheStepNotTheSecret) {
  KerberosContext ctx;
  try {
    KerberosCredentials c(ctx.get());
    GetPasswordCredentials(ctx.get(), "bad@@name", Shredder("Secret-Pw.1"), "", &c);
    FAIL() << "malformed principal accepted";
  } catch (const KerberosException& e) {
    EXPECT_EQ(e.rc(), KRB5_PARSE_MALFORMED);
    EXPECT_NE(std::string(e.what()).find("parse principal name"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("Secret-Pw.1"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvic
