// The legacy authentication requests of the daemon program bound to the test
// domain controller: alice's password (right, wrong, with a credential cache
// made), her service ticket for this host back as her directory object
// (censored but for the superuser), and the renewal of her cache.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_shredder.h"

namespace {

using namespace daemonrun;

const char kCacheOfAlice[] = "/var/ostrel/krb5cc_10001";
const char* const kLegacyClient = OSTREL_SOURCE_DIR "/tests/clients/legacy_client.py";

class LegacyAuthDc : public DaemonFixture {
 protected:
  // Users' caches in the namespace's /var/ostrel; the zone schema, so that
  // users have their Unix data.
  std::string Settings() {
    return "krb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\nkset.schema: QHN_V2_0\n"
           "kset.zonename: " + dc_.var("DC_ZONE") + "\nkset.zone: " + dc_.var("DC_ZONE_GUID") +
           "\n";
  }

  // A fresh Kerberos application request of alice for this host's service,
  // made as a client makes it: her TGT, then a service ticket from the KDC.
  std::string ApReq() {
    KerberosContext ctx;
    krb5_context k = ctx.get();
    KerberosCredentials tgt(k);
    torvic::GetPasswordCredentials(k, "alice@" + dc_.realm(), Shredder(dc_.user("alice")->password),
                                   "", &tgt);
    KerberosCCache cc(k);
    EXPECT_EQ(0, krb5_cc_new_unique(k, "MEMORY", nullptr, &cc));
    cc.okToDestroy();
    EXPECT_EQ(0, krb5_cc_initialize(k, cc, tgt->client));
    EXPECT_EQ(0, krb5_cc_store_cred(k, cc, &tgt));
    KerberosCredentials wanted(k);
    EXPECT_EQ(0, krb5_copy_principal(k, tgt->client, &wanted->client));
    std::string host = "host/testhost." + dc_.var("DC_DNS_DOMAIN") + "@" + dc_.realm();
    EXPECT_EQ(0, krb5_parse_name(k, host.c_str(), &wanted->server));
    krb5_creds* service = nullptr;
    EXPECT_EQ(0, krb5_get_credentials(k, 0, cc, &wanted, &service));
    krb5_auth_context auth = nullptr;
    krb5_data out{0, 0, nullptr};
    EXPECT_EQ(0, krb5_mk_req_extended(k, &auth, 0, nullptr, service, &out));
    std::string bytes(out.data, out.length);
    krb5_free_data_contents(k, &out);
    krb5_auth_con_free(k, auth);
    krb5_free_creds(k, service);
    return bytes;
  }

  // Opcode 3: the status block's result and text.
  static torvic::IPCStatus Validate(torvic::LocalRpcSession& s, const std::string& password,
                                    int createCache) {
    torvic::IPCRequest request(IPC_VALIDATE_PLAIN);
    request += std::string("alice");
    request += password;
    request += createCache;
    torvic::IPCReply reply;
    request.execute(s.fd(), &reply);
    EXPECT_TRUE(reply.success());
    return torvic::ReadStatus(reply);
  }

  // Opcode 4: the object after the success block, null after a failure
  // block (whose result is then in `result`, its text in `why`).
  static torvic::ADObject ByTicket(torvic::LocalRpcSession& s, const std::string& ticket,
                                   const std::string& service, int* result,
                                   std::string* why = nullptr) {
    torvic::IPCRequest request(IPC_VALIDATE_KERBEROS);
    request += ticket;
    request += service;
    torvic::IPCReply reply;
    request.execute(s.fd(), &reply);
    EXPECT_TRUE(reply.success());
    torvic::IPCStatus status = torvic::ReadStatus(reply);
    *result = status.result;
    if (why != nullptr) *why = status.text;
    torvic::ReadStatus(reply);
    if (*result != 0) {
      EXPECT_TRUE(reply.atEnd());
      return torvic::ADObject();
    }
    torvic::ADObject user = reply.getADObject();
    EXPECT_TRUE(reply.atEnd());
    return user;
  }
};

TEST_F(LegacyAuthDc, PlainPasswordsRightAndWrong) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    torvic::IPCStatus good = Validate(s, dc_.user("alice")->password, 0);
    EXPECT_EQ(0, good.result) << good.text;
    struct stat st;
    EXPECT_NE(0, lstat(kCacheOfAlice, &st));  // no cache asked for

    torvic::IPCStatus wrong = Validate(s, "Not-Her.Pw-9", 0);
    EXPECT_NE(0, wrong.result);
    EXPECT_NE(std::string::npos, wrong.text.find("Validate plain text user: alice")) << wrong.text;
    EXPECT_TRUE(WaitFor(
        [] { return LogCount("IPCClient1::doValidatePlain=alice createKrb5Cache=0") == 2; }, 5000));
    EXPECT_EQ(0, LogCount("Not-Her.Pw-9"));
    EXPECT_EQ(0, LogCount(dc_.user("alice")->password));
    EXPECT_FALSE(s.ping().isNull());
  });
}

TEST_F(LegacyAuthDc, ATicketGivesItsUserCensoredButForTheSuperuser) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession other(kSocket1, false, false);
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();
    // A good password leaves her offline hash on the cached object (saved
    // after the reply).
    ASSERT_EQ(0, Validate(other, dc_.user("alice")->password, 0).result);
    int result = -1;
    std::string why;
    torvic::ADObject whole;
    EXPECT_TRUE(WaitFor([&] {
      whole = ByTicket(root, ApReq(), "host", &result, &why);
      return whole.attributeExists(TORVIC_PASSWD_HASH, true);
    }, 10000)) << result << " " << why;
    EXPECT_EQ("alice", whole.getString(AD_USERNAME, ""));
    EXPECT_EQ(10001, whole.getInt(TORVIC_UID, 0));

    torvic::ADObject shown = ByTicket(other, ApReq(), "HOST", &result);
    ASSERT_EQ(0, result);
    EXPECT_EQ("alice", shown.getString(AD_USERNAME, ""));
    EXPECT_EQ(10001, shown.getInt(TORVIC_UID, 0));
    EXPECT_FALSE(shown.attributeExists(TORVIC_PASSWD_HASH, false));
    EXPECT_FALSE(shown.attributeExists(TORVIC_PASSWD_SALT, false));

    // Refused: another service's name, a replayed request, bytes that are
    // none; each a failure block, the connection serving on.
    std::string once = ApReq();
    ByTicket(other, once, "host", &result);
    EXPECT_EQ(0, result);
    for (const auto& bad : {std::make_pair(ApReq(), std::string("ldap")),
                            std::make_pair(once, std::string("host")),
                            std::make_pair(std::string("\x6e\x01\x00", 3), std::string("host"))}) {
      EXPECT_TRUE(ByTicket(other, bad.first, bad.second, &result).isNull());
      EXPECT_EQ(torvic::OPERATION_FAILED, result) << bad.second;
    }
    EXPECT_FALSE(other.ping().isNull());
  });
}

TEST_F(LegacyAuthDc, RenewalOfHerCacheByRootOnly) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    // The password check with a cache asked for writes her default cache.
    ASSERT_EQ(0, Validate(s, dc_.user("alice")->password, 5).result);
    struct stat st;
    ASSERT_EQ(0, lstat(kCacheOfAlice, &st));
    EXPECT_EQ(10001u, st.st_uid);

    // Status block, health block, then the item that follows.
    auto renew = [&s](torvic::IPCReply* reply) {
      torvic::IPCRequest request(IPC_RENEW_CREDENTIALS);
      request += std::string("alice");
      request.execute(s.fd(), reply);
      EXPECT_TRUE(reply->success());
      torvic::IPCStatus status = torvic::ReadStatus(*reply);
      torvic::ReadStatus(*reply);
      return status.result;
    };
    torvic::IPCReply refused;
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE, renew(&refused));
    EXPECT_EQ("Client lacks privilege", refused.getString());
    s.authenticateProcess();
    torvic::IPCReply renewed;
    EXPECT_EQ(0, renew(&renewed)) << ReadAll(kLog);
    EXPECT_EQ(1, renewed.getInt());
    EXPECT_TRUE(renewed.atEnd());
    ASSERT_EQ(0, lstat(kCacheOfAlice, &st));
    EXPECT_EQ(10001u, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // No such user: the dispatcher's failure reply.
    torvic::IPCRequest nobody(IPC_RENEW_CREDENTIALS);
    nobody += std::string("nosuchuser");
    torvic::IPCReply failed;
    nobody.execute(s.fd(), &failed);
    EXPECT_FALSE(failed.success());
    EXPECT_FALSE(s.ping().isNull());
  });
}

TEST_F(LegacyAuthDc, AnIndependentClientReadsTheSameReplies) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    const std::string pw = dc_.user("alice")->password;
    // Wrong, then right password; renewal refused, then (after the auth
    // request) answered with the count of renewed caches.
    std::string requests = "[3, [[\"string\", \"alice\"], [\"string\", \"Not-Her.Pw-9\"], "
                           "[\"int\", 0]]]\n"
                           "[3, [[\"string\", \"alice\"], [\"string\", \"" + pw +
                           "\"], [\"int\", 1]]]\n"
                           "[42, [[\"string\", \"alice\"]]]\n"
                           "[15, []]\n"
                           "[42, [[\"string\", \"alice\"]]]\n";
    std::string out;
    ASSERT_EQ(0, torvictest::RunTool({"python3", kLegacyClient, kSocket1}, requests, &out)) << out;
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = out.find('\n', b)) != std::string::npos; b = e + 1)
      lines.push_back(out.substr(b, e - b));
    ASSERT_EQ(5u, lines.size()) << out;
    // A status block is int result, subsystem, code and string text, a
    // health block after it; the healthy daemon's is all success.
    const std::string kHealth = "[\"int\", 0], [\"int\", 0], [\"int\", 0], [\"string\", \"\"]";
    // The refusal: validation failed (9), the Kerberos subsystem (2), the
    // KDC's code and the joined texts.
    EXPECT_EQ("{\"result\": 0, \"items\": [[\"int\", 9], [\"int\", 2], [\"int\", -1765328360], "
              "[\"string\", \"password login: Preauthentication failed: Validate plain text "
              "user: alice\"], " + kHealth + "]}",
              lines[0]);
    EXPECT_EQ("{\"result\": 0, \"items\": [" + kHealth + ", " + kHealth + "]}", lines[1]);
    EXPECT_EQ("{\"result\": 0, \"items\": [[\"int\", 10], [\"int\", 0], [\"int\", 0], "
              "[\"string\", \"\"], " + kHealth + ", [\"string\", \"Client lacks privilege\"]]}",
              lines[2]);
    EXPECT_EQ("{\"result\": 0, \"items\": [" + kHealth + ", " + kHealth + "]}", lines[3]);
    EXPECT_EQ("{\"result\": 0, \"items\": [" + kHealth + ", " + kHealth + ", [\"int\", 1]]}",
              lines[4]);
  });
}

}  // namespace
