// The NTLM client against the test domain controller: its NEGOTIATE and
// AUTHENTICATE messages in a SASL GSS-SPNEGO bind (the DC takes raw NTLMSSP
// there), so the DC itself checks the NTLMv2 response and the MIC.
#include <gtest/gtest.h>
#include <ldap.h>

#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"

namespace {

using torvic::NtlmSSP;

constexpr uint32_t kDefaultFlags = 0xE008B297;

class NtlmLdapTest : public ::testing::Test {
 protected:
  // Binds to `uri` with the client's messages; the LDAP result code. With
  // `found`, the number of entries of the user that a search then finds.
  int Bind(const std::string& uri, const std::string& user, const std::string& password,
           uint32_t flags, int* found = nullptr) {
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return -1;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    std::string ca = dc_.var("DC_CA_CERT");
    ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
    int zero = 0;
    ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero);

    NtlmSSP ssp("EXAMPLE", "TESTHOST", user, Shredder(password.c_str()), flags, 2, false);
    std::string negotiate, authenticate;
    ssp.getMsgType1(negotiate);
    berval cred{static_cast<ber_len_t>(negotiate.size()), &negotiate[0]};
    berval* server = nullptr;
    int rc = ldap_sasl_bind_s(ld, nullptr, "GSS-SPNEGO", &cred, nullptr, nullptr, &server);
    if (rc == LDAP_SASL_BIND_IN_PROGRESS && server != nullptr) {
      ssp.setMsgType2(std::string(server->bv_val, server->bv_len));
      ber_bvfree(server);
      server = nullptr;
      ssp.getMsgType3(authenticate);
      cred = berval{static_cast<ber_len_t>(authenticate.size()), &authenticate[0]};
      rc = ldap_sasl_bind_s(ld, nullptr, "GSS-SPNEGO", &cred, nullptr, nullptr, &server);
      if (server != nullptr) ber_bvfree(server);
    }
    if (rc == LDAP_SUCCESS && found != nullptr) {
      // The DC answers searches only to an authenticated connection.
      std::string base = dc_.baseDn();
      std::string filter = "(sAMAccountName=" + user + ")";
      LDAPMessage* res = nullptr;
      if (ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), nullptr, 0, nullptr,
                            nullptr, nullptr, 0, &res) == LDAP_SUCCESS) {
        *found = ldap_count_entries(ld, res);
      }
      if (res != nullptr) ldap_msgfree(res);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return rc;
  }

  harness::TestDc dc_;
};

TEST_F(NtlmLdapTest, TheDomainControllerAcceptsTheUsersAuthenticateMessage) {
  TEST_DC_OR_SKIP(dc_);
  const harness::DcAccount* alice = dc_.user("alice");
  ASSERT_NE(nullptr, alice);
  EXPECT_EQ(LDAP_SUCCESS, Bind("ldap://127.0.0.1", "alice", alice->password, kDefaultFlags));
  // Without signing the bind needs no protection layer after it: over TLS
  // the connection then searches as alice.
  int found = -1;
  EXPECT_EQ(LDAP_SUCCESS,
            Bind("ldaps://127.0.0.1", "alice", alice->password,
                 kDefaultFlags & ~(torvic::NTLMSSP_NEGOTIATE_SIGN | torvic::NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
                                   torvic::NTLMSSP_NEGOTIATE_KEY_EXCH),
                 &found));
  EXPECT_EQ(1, found);
}

TEST_F(NtlmLdapTest, TheDomainControllerRefusesAWrongPassword) {
  TEST_DC_OR_SKIP(dc_);
  const harness::DcAccount* alice = dc_.user("alice");
  ASSERT_NE(nullptr, alice);
  EXPECT_EQ(LDAP_INVALID_CREDENTIALS,
            Bind("ldap://127.0.0.1", "alice", alice->password + "x", kDefaultFlags));
}

}  // namespace
