// A decrypted ticket's PAC counts only with a server checksum of the host's
// key over this PAC, this client and this authentication time. The PACs are
// signed here by the Kerberos library with keys of the test's own, so each
// way a PAC can be wrong is one row, and each refusal names why.
#include "platform/libulmo/krb5/ticket_pac.h"

#include <gtest/gtest.h>
#include <krb5.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/libulmo/krb5/pac_builder.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr krb5_kvno kKvno = 3;
constexpr krb5_timestamp kAuthTime = 1700000000;
const char kHost[] = "host/client.example.test@EXAMPLE.TEST";

// How a row signs its PAC and builds its ticket.
struct Make {
  std::string client = "alice@EXAMPLE.TEST";       // the ticket's client
  std::string signedFor = "alice@EXAMPLE.TEST";    // the PAC's client
  krb5_timestamp signedAt = kAuthTime;
  bool otherServerKey = false;                     // signed with a key not in the keytab
  bool unsigned_ = false;                          // buffers only, no checksums
  std::function<void(std::string&)> spoil;         // applied to the signed PAC's bytes
  int pacs = 1;                                    // PACs in the ticket
  krb5_kvno kvno = kKvno;                          // the ticket's key version
};

class TicketPacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, krb5_init_context(&ctx_));
    ASSERT_EQ(0, krb5_parse_name(ctx_, kHost, &host_));
    ASSERT_EQ(0, krb5_c_make_random_key(ctx_, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &hostKey_));
    ASSERT_EQ(0, krb5_c_make_random_key(ctx_, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &otherKey_));
    ASSERT_EQ(0, krb5_c_make_random_key(ctx_, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &kdcKey_));
    ASSERT_EQ(0, krb5_kt_resolve(ctx_, "MEMORY:ticket_pac_test", &keytab_));
    krb5_keytab_entry entry = {};
    entry.principal = host_;
    entry.vno = kKvno;
    entry.key = hostKey_;
    ASSERT_EQ(0, krb5_kt_add_entry(ctx_, keytab_, &entry));
  }

  void TearDown() override {
    krb5_kt_close(ctx_, keytab_);
    krb5_free_keyblock_contents(ctx_, &hostKey_);
    krb5_free_keyblock_contents(ctx_, &otherKey_);
    krb5_free_keyblock_contents(ctx_, &kdcKey_);
    krb5_free_principal(ctx_, host_);
    krb5_free_context(ctx_);
  }

  std::string SignedPac(const Make& m) {
    std::string logon = pacbuilder::LogonInfo({21, 1, 2, 3}, 1105, {513});
    if (m.unsigned_) return pacbuilder::Pac({{1, logon}});
    krb5_pac pac = nullptr;
    EXPECT_EQ(0, krb5_pac_init(ctx_, &pac));
    krb5_data buffer = {KV5M_DATA, static_cast<unsigned int>(logon.size()), &logon[0]};
    EXPECT_EQ(0, krb5_pac_add_buffer(ctx_, pac, KRB5_PAC_LOGON_INFO, &buffer));
    krb5_principal client = nullptr;
    EXPECT_EQ(0, krb5_parse_name(ctx_, m.signedFor.c_str(), &client));
    krb5_data out = {};
    EXPECT_EQ(0, krb5_pac_sign(ctx_, pac, m.signedAt, client,
                               m.otherServerKey ? &otherKey_ : &hostKey_, &kdcKey_, &out));
    std::string bytes(out.data, out.length);
    krb5_free_data_contents(ctx_, &out);
    krb5_free_principal(ctx_, client);
    krb5_pac_free(ctx_, pac);
    return bytes;
  }

  // VerifyTicketPac on the ticket `m` describes: "" when accepted, else the
  // refusal's text.
  std::string Verify(const Make& m) {
    std::string pac = SignedPac(m);
    if (m.spoil) m.spoil(pac);
    std::vector<krb5_authdata> elements(m.pacs);
    std::vector<krb5_authdata*> inner;
    for (krb5_authdata& e : elements) {
      e.magic = KV5M_AUTHDATA;
      e.ad_type = KRB5_AUTHDATA_WIN2K_PAC;
      e.length = static_cast<unsigned int>(pac.size());
      e.contents = reinterpret_cast<krb5_octet*>(&pac[0]);
      inner.push_back(&e);
    }
    inner.push_back(nullptr);
    krb5_authdata** container = nullptr;
    if (m.pacs > 0) {
      EXPECT_EQ(0, krb5_encode_authdata_container(ctx_, KRB5_AUTHDATA_IF_RELEVANT, inner.data(),
                                                  &container));
    }
    krb5_authdata* outer[] = {container != nullptr ? container[0] : nullptr, nullptr};

    krb5_enc_tkt_part part = {};
    part.magic = KV5M_ENC_TKT_PART;
    part.times.authtime = kAuthTime;
    EXPECT_EQ(0, krb5_parse_name(ctx_, m.client.c_str(), &part.client));
    part.authorization_data = container != nullptr ? outer : nullptr;
    krb5_ticket ticket = {};
    ticket.magic = KV5M_TICKET;
    ticket.server = host_;
    ticket.enc_part.kvno = m.kvno;
    ticket.enc_part.enctype = hostKey_.enctype;
    ticket.enc_part2 = &part;

    std::string refusal;
    try {
      torvic::VerifyTicketPac(ctx_, keytab_, &ticket);
    } catch (const TORVICException& e) {
      refusal = e.what();
      if (refusal.empty()) refusal = "(refused without a text)";
    }
    krb5_free_principal(ctx_, part.client);
    krb5_free_authdata(ctx_, container);
    return refusal;
  }

  krb5_context ctx_ = nullptr;
  krb5_principal host_ = nullptr;
  krb5_keyblock hostKey_ = {}, otherKey_ = {}, kdcKey_ = {};
  krb5_keytab keytab_ = nullptr;
};

TEST_F(TicketPacTest, APacSignedWithTheHostKeyForThisTicketIsAccepted) {
  EXPECT_EQ("", Verify(Make{}));
}

TEST_F(TicketPacTest, EveryBadPacIsRefusedSayingWhy) {
  struct Row {
    const char* name;
    std::function<void(Make&)> make;
    const char* why;  // what the refusal's text holds
  };
  const Row rows[] = {
      {"server checksum of another key", [](Make& m) { m.otherServerKey = true; },
       "verify the PAC's server checksum"},
      {"PAC of another principal", [](Make& m) { m.signedFor = "bob@EXAMPLE.TEST"; },
       "verify the PAC's server checksum"},
      {"PAC of another authentication time", [](Make& m) { m.signedAt = kAuthTime + 60; },
       "verify the PAC's server checksum"},
      {"logon information changed after signing",
       [](Make& m) { m.spoil = [](std::string& p) { p[8 + 4 * 16 + 40] ^= 0x01; }; },
       "verify the PAC's server checksum"},
      {"PAC without checksums", [](Make& m) { m.unsigned_ = true; },
       "verify the PAC's server checksum"},
      {"PAC cut short", [](Make& m) { m.spoil = [](std::string& p) { p.resize(p.size() / 2); }; },
       "parse the PAC"},
      {"buffer table cut short", [](Make& m) { m.spoil = [](std::string& p) { p.resize(12); }; },
       "parse the PAC"},
      {"buffer beyond the PAC's end",
       [](Make& m) {
         m.spoil = [](std::string& p) { pacbuilder::Set32(p, pacbuilder::SizeAt(0), 0x7fffffff); };
       },
       "parse the PAC"},
      {"no PAC", [](Make& m) { m.pacs = 0; }, "no single PAC"},
      {"two PACs", [](Make& m) { m.pacs = 2; }, "no single PAC"},
      {"no host key of the ticket's version", [](Make& m) { m.kvno = kKvno + 1; },
       "read the host key"},
  };
  for (const Row& row : rows) {
    Make m;
    row.make(m);
    std::string refusal = Verify(m);
    EXPECT_NE(std::string::npos, refusal.find(row.why))
        << row.name << ": refused with \"" << refusal << "\", expected \"" << row.why << "\"";
  }
}

}  // namespace
