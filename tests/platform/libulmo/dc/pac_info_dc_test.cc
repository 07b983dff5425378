// The logon information of a real PAC: member001's ticket to the host,
// issued by the test domain controller and decrypted with the host keytab,
// names its domain and its groups; every shorter copy of the buffer is
// refused without a read past its end. The whole PAC, as a client hands it
// over, gives the same and the user's own SID.
#include "platform/libulmo/krb5/pac_info.h"

#include <gtest/gtest.h>

#include <string>

#include "dc/test_dc.h"
#include "platform/libmirx/kerberos.h"
#include "tests/platform/libulmo/dc/ticket_pac.h"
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
    std::string raw = ticketpac::TicketPac(dc_, user);
    if (raw.empty()) return std::string();
    KerberosContext krb;
    krb5_context ctx = krb.get();
    krb5_pac pac = nullptr;
    EXPECT_EQ(0, krb5_pac_parse(ctx, raw.data(), raw.size(), &pac));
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

TEST_F(PacInfoDc, WholePacGivesTheUsersSid) {
  const std::string pac = ticketpac::TicketPac(dc_, "member001");
  PacInfo whole, logon;
  ASSERT_TRUE(ParseADWin2KPAC(reinterpret_cast<const unsigned char*>(pac.data()), pac.size(),
                              &whole));
  ParsePacLogonInfo(LogonInfo("member001"), &logon);
  EXPECT_EQ(logon.groupSids, whole.groupSids);
  EXPECT_EQ(logon.logonDomainSid, whole.logonDomainSid);
  std::string user = SID(whole.userSid).toMSString();
  EXPECT_EQ(SID(whole.logonDomainSid).toMSString() + "-" + std::to_string(whole.userId), user);
  EXPECT_GE(whole.userId, 1000u) << user;
  // Every shorter copy is refused (the last buffer's padding aside).
  size_t shortest = pac.size();
  for (size_t n = pac.size(); n-- > 0;) {
    PacInfo cut;
    std::string copy = pac.substr(0, n);
    if (ParseADWin2KPAC(reinterpret_cast<const unsigned char*>(copy.data()), n, &cut)) {
      EXPECT_EQ(shortest, n + 1) << "parsed again after a refusal at " << shortest - 1;
      shortest = n;
    }
  }
  EXPECT_GE(shortest + 7, pac.size());
}

}  // namespace
