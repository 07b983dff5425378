// The agent's per-uid store of users' credentials: copies in and out, one
// set per uid, and entries that end with their tickets (test clock).
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <string.h>

#include <string>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/credential_store.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "zolt/clock.h"

namespace {

using torvic::CredentialStore;

const time_t kNow = 1767225600;

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = kNow;
    zolt::SetClock([this] { return now_; });
  }
  void TearDown() override { zolt::SetClock(nullptr); }

  // Credentials of `client` for the realm's TGT, ending at `end`, with a
  // ticket and a session key made of `fill`.
  void Make(KerberosCredentials& creds, const char* client, krb5_timestamp end, char fill) {
    ASSERT_EQ(0, krb5_parse_name(ctx_, client, &creds->client));
    ASSERT_EQ(0, krb5_parse_name(ctx_, "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST", &creds->server));
    creds->times.authtime = creds->times.starttime = static_cast<krb5_timestamp>(kNow);
    creds->times.endtime = end;
    creds->ticket.data = static_cast<char*>(malloc(64));
    creds->ticket.length = 64;
    memset(creds->ticket.data, fill, 64);
    creds->keyblock.enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
    creds->keyblock.contents = static_cast<krb5_octet*>(malloc(32));
    creds->keyblock.length = 32;
    memset(creds->keyblock.contents, fill, 32);
  }
  // Stores credentials of alice (uid 10001, ticket of 'a') and bob (10002,
  // 'b'), ending at the times given.
  void StoreAliceAndBob(krb5_timestamp aliceEnd, krb5_timestamp bobEnd) {
    KerberosCredentials alice(ctx_), bob(ctx_);
    Make(alice, "alice@EXAMPLE.TEST", aliceEnd, 'a');
    Make(bob, "bob@EXAMPLE.TEST", bobEnd, 'b');
    store_.store(10001, ctx_, &alice);
    store_.store(10002, ctx_, &bob);
  }
  std::string Client(KerberosCredentials& creds) {
    char* name = nullptr;
    if (krb5_unparse_name(ctx_, creds->client, &name) != 0) return "";
    std::string out = name;
    krb5_free_unparsed_name(ctx_, name);
    return out;
  }

  time_t now_;
  KerberosContextAutoPtr ctx_{torvic::NewKerberosContext()};
  CredentialStore store_;
};

TEST_F(CredentialStoreTest, KeepsACopyPerUid) {
  StoreAliceAndBob(kNow + 36000, kNow + 36000);  // the store keeps its own copies
  EXPECT_EQ(2u, store_.size());
  KerberosCredentials out(ctx_);
  ASSERT_TRUE(store_.get(10001, ctx_, &out));
  EXPECT_EQ("alice@EXAMPLE.TEST", Client(out));
  ASSERT_EQ(64u, out->ticket.length);
  EXPECT_EQ(std::string(64, 'a'), std::string(out->ticket.data, 64));
  ASSERT_EQ(32u, out->keyblock.length);
  EXPECT_EQ(0, memcmp(out->keyblock.contents, std::string(32, 'a').data(), 32));
  EXPECT_EQ(static_cast<krb5_timestamp>(kNow + 36000), out->times.endtime);
  KerberosCredentials none(ctx_);
  EXPECT_FALSE(store_.get(10003, ctx_, &none));
  EXPECT_EQ(nullptr, none->client);
}

TEST_F(CredentialStoreTest, ANewStoreReplacesAndUnusableCredentialsDrop) {
  KerberosCredentials first(ctx_), second(ctx_), ended(ctx_), empty(ctx_);
  Make(first, "alice@EXAMPLE.TEST", kNow + 100, '1');
  Make(second, "alice@EXAMPLE.TEST", kNow + 200, '2');
  Make(ended, "alice@EXAMPLE.TEST", kNow, '3');
  store_.store(10001, ctx_, &first);
  store_.store(10001, ctx_, &second);
  EXPECT_EQ(1u, store_.size());
  KerberosCredentials out(ctx_);
  ASSERT_TRUE(store_.get(10001, ctx_, &out));
  EXPECT_EQ('2', out->ticket.data[0]);
  // Ended credentials, or none at all, replace what was kept by nothing.
  store_.store(10001, ctx_, &ended);
  EXPECT_EQ(0u, store_.size());
  store_.store(10001, ctx_, &second);
  store_.store(10001, ctx_, &empty);
  EXPECT_EQ(0u, store_.size());
  store_.store(10001, ctx_, &second);
  store_.remove(10001);
  KerberosCredentials after(ctx_);
  EXPECT_FALSE(store_.get(10001, ctx_, &after));
}

TEST_F(CredentialStoreTest, CredentialsAreDroppedWhenTheirTicketEnds) {
  StoreAliceAndBob(kNow + 600, kNow + 1200);
  now_ = kNow + 599;
  {
    KerberosCredentials out(ctx_);
    EXPECT_TRUE(store_.get(10001, ctx_, &out));
  }
  now_ = kNow + 600;
  KerberosCredentials out(ctx_);
  EXPECT_FALSE(store_.get(10001, ctx_, &out));
  EXPECT_EQ(1u, store_.size());
  now_ = kNow + 1200;
  EXPECT_EQ(0u, store_.size());
}

}  // namespace
