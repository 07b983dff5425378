// The logon information of a real PAC: member001's ticket to the host,
// issued by the test domain controller and decrypted with the host keytab,
// names its domain and its groups; every shorter copy of the buffer is
// refused without a read past its end.
#include "platform/libulmo/pac_info.h"

#include <gtest/gtest.h>

#include <string>

#include "dc/test_dc.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5_login.h"
#include "ulmo/shredder.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace torvic;  // NOLINT

class PacInfoDc : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    dc_.exportEnv();
  }
  // The logon-information buffer of the PAC of `user`'s ticket to the host.
  std::string LogonInfo(const std::string& user) {
    KerberosContext krb;
    krb5_context ctx = krb.get();
    KerberosCredentials tgt(ctx);
    GetPasswordCredentials(ctx, user + "@" + dc_.realm(), Shredder(dc_.user(user)->password), "",
                           &tgt);
    KerberosCCache mem(ctx);
    EXPECT_EQ(0, krb5_cc_new_unique(ctx, "MEMORY", nullptr, &mem));
    mem.okToDestroy();
    EXPECT_EQ(0, krb5_cc_initialize(ctx, mem, tgt->client));
    EXPECT_EQ(0, krb5_cc_store_cred(ctx, mem, &tgt));
    KerberosCredentials service(ctx);
    GetServiceTicket(ctx, mem, "host/testhost.example.test@" + dc_.realm(), &service);
    KerberosTicket ticket(ctx);
    EXPECT_EQ(0, krb5_decode_ticket(&service->ticket, &ticket));
    ticket.okToFree();
    krb5_keytab kt = nullptr;
    EXPECT_EQ(0, krb5_kt_resolve(ctx, ("FILE:" + dc_.keytab()).c_str(), &kt));
    EXPECT_EQ(0, krb5_server_decrypt_ticket_keytab(ctx, kt, ticket));
    krb5_kt_close(ctx, kt);
    krb5_authdata** found = nullptr;
    krb5_ticket* t = ticket;
    EXPECT_EQ(0, krb5_find_authdata(ctx, t->enc_part2->authorization_data, nullptr,
                                    KRB5_AUTHDATA_WIN2K_PAC, &found));
    if (found == nullptr || found[0] == nullptr) return std::string();
    krb5_pac pac = nullptr;
    EXPECT_EQ(0, krb5_pac_parse(ctx, found[0]->contents, found[0]->length, &pac));
    krb5_free_authdata(ctx, found);
    krb5_data logon;
    EXPECT_EQ(0, krb5_pac_get_buffer(ctx, pac, KRB5_PAC_LOGON_INFO, &logon));
    std::string out(logon.data, logon.length);
    krb5_free_data_contents(ctx, &logon);
    krb5_pac_free(ctx, pac);
    return out;
  }

  harness::TestDc dc_;
};

TEST_F(PacInfoDc, DomainAndGroupsOfARealPac) {
  std::string buffer = LogonInfo("member001");
  ASSERT_FALSE(buffer.empty());
  PacInfo info;
  ParsePacLogonInfo(buffer, &info);
  std::string domain = SID(info.logonDomainSid).toMSString();
  EXPECT_EQ(0u, domain.find("S-1-5-21-")) << domain;
  EXPECT_EQ(513u, info.primaryGroupId);  // Domain Users
  EXPECT_GE(info.groupSids.size(), 2u);  // Domain Users and bigteam at least
  bool domainUsers = false;
  for (const std::string& sid : info.groupSids) {
    std::string text = SID(sid).toMSString();
    if (text == domain + "-513") domainUsers = true;
  }
  EXPECT_TRUE(domainUsers);
  // Cut anywhere before its last item the buffer is refused; only the
  // padding that ends it (up to 7 bytes) may go.
  size_t shortest = buffer.size();
  for (size_t n = buffer.size(); n-- > 0;) {
    PacInfo cut;
    try {
      ParsePacLogonInfo(buffer.substr(0, n), &cut);
      EXPECT_EQ(shortest, n + 1) << "parsed again after a refusal at " << shortest - 1;
      shortest = n;
    } catch (const BadDataException&) {
    }
  }
  EXPECT_GE(shortest + 7, buffer.size());
}

}  // namespace
