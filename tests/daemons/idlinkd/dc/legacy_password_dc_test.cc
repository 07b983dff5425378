// The legacy password and account requests of the daemon program bound to
// the test domain controller: a user's password changed with the old one and
// set by the administrator, the canonical form of a service name, the
// computer password's status, and the computer's own password changed (the
// daemon then joined as pwhost, whose password no other test uses).
#include <gtest/gtest.h>
#include <krb5/krb5.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_shredder.h"

namespace {

using namespace daemonrun;

// The request with the string items (then `flag` when not negative); the
// reply's status block, with the health block read past.
torvic::IPCStatus Call(torvic::LocalRpcSession& s, IPC_OPCODE opcode,
                       const std::vector<std::string>& strings, int flag, torvic::IPCReply* reply) {
  torvic::IPCRequest request(opcode);
  for (const std::string& text : strings) request += text;
  if (flag >= 0) request += flag;
  request.execute(s.fd(), reply);
  EXPECT_TRUE(reply->success()) << opcode;
  torvic::IPCStatus status = torvic::ReadStatus(*reply);
  torvic::ReadStatus(*reply);
  return status;
}

// Whether the KDC gives `principal` a TGT for `password`.
bool PasswordWorks(const std::string& principal, const std::string& password) {
  KerberosContext ctx;
  KerberosCredentials creds(ctx.get());
  try {
    torvic::GetPasswordCredentials(ctx.get(), principal, Shredder(password), "", &creds);
    return true;
  } catch (const TORVICException&) {
    return false;
  }
}

class LegacyPasswordDc : public DaemonFixture {};

TEST_F(LegacyPasswordDc, UserPasswordsChangedAndSetSpnAndStatus) {
  InDaemonNamespace("", [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    const std::string chg = "legchg@" + dc_.realm(), set = "legset@" + dc_.realm();
    const std::string oldChg = dc_.user("legchg")->password;
    torvic::IPCReply reply;

    // A wrong old password: the refusal in the status block.
    torvic::IPCStatus wrong =
        Call(s, IPC_CHANGE_PASSWORD, {"legchg", "Not-Hers.9", "Leg-Chg.New-1"}, 0, &reply);
    EXPECT_NE(0, wrong.result);
    EXPECT_NE(std::string::npos, wrong.text.find("Password Operation")) << wrong.text;

    torvic::IPCReply changed;
    EXPECT_EQ(0, Call(s, IPC_CHANGE_PASSWORD, {"legchg", oldChg, "Leg-Chg.New-1"}, 0, &changed)
                     .result)
        << ReadAll(kLog);
    EXPECT_TRUE(changed.atEnd());
    EXPECT_TRUE(PasswordWorks(chg, "Leg-Chg.New-1"));
    EXPECT_FALSE(PasswordWorks(chg, oldChg));

    torvic::IPCReply setReply;
    EXPECT_EQ(0, Call(s, IPC_SET_PASSWORD,
                      {"legset", "Leg-Set.New-2", "Administrator", dc_.adminPassword()}, -1,
                      &setReply)
                     .result)
        << ReadAll(kLog);
    EXPECT_TRUE(PasswordWorks(set, "Leg-Set.New-2"));
    for (const std::string& secret : {oldChg, std::string("Leg-Chg.New-1"),
                                      std::string("Leg-Set.New-2"), dc_.adminPassword()})
      EXPECT_EQ(0, LogCount(secret));

    // The canonical form of the controller's host service name.
    std::string upper = dc_.host();
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    torvic::IPCReply spn;
    ASSERT_EQ(0, Call(s, IPC_GET_SPN, {"HOST/" + upper}, -1, &spn).result);
    EXPECT_EQ("HOST/" + dc_.host() + "@" + dc_.realm(), spn.getString());
    torvic::IPCReply none;
    torvic::IPCStatus unknown = Call(s, IPC_GET_SPN, {"HTTP/nowhere." + dc_.var("DC_DNS_DOMAIN")},
                                     -1, &none);
    EXPECT_EQ(torvic::OPERATION_FAILED, unknown.result);
    EXPECT_EQ("Unable to canonicalize supplied spn", unknown.text);

    torvic::IPCReply status;
    ASSERT_EQ(0, Call(s, IPC_PWD_CHANGE_STATUS, {}, -1, &status).result);
    EXPECT_FALSE(status.getString().empty());
    EXPECT_TRUE(status.atEnd());
  });
}

TEST_F(LegacyPasswordDc, SetWithTheCredentialsOfTheConnectionsOwnCache) {
  InDaemonNamespace("krb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\n", [this] {
    // Root's cache, where the daemon keeps it for uid 0: the administrator's
    // TGT.
    {
      KerberosContext ctx;
      KerberosCredentials admin(ctx.get());
      torvic::GetPasswordCredentials(ctx.get(), "Administrator@" + dc_.realm(),
                                     Shredder(dc_.adminPassword()), "", &admin);
      KerberosCCache cc(ctx.get());
      ASSERT_EQ(0, krb5_cc_resolve(ctx.get(), "FILE:/var/ostrel/krb5cc_0", &cc));
      cc.okToFree();
      ASSERT_EQ(0, krb5_cc_initialize(ctx.get(), cc, admin->client));
      ASSERT_EQ(0, krb5_cc_store_cred(ctx.get(), cc, &admin));
    }
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    const std::vector<std::string> fields = {"legkrb", "Leg-Krb.New-3"};
    // Before the auth request the connection owns no cache.
    torvic::IPCReply refused;
    torvic::IPCStatus unauthenticated = Call(s, IPC_SET_PASSWORD_KRB5, fields, -1, &refused);
    EXPECT_EQ(BE_PERMISSION, unauthenticated.code);
    EXPECT_NE(std::string::npos, unauthenticated.text.find("client unauthenticated"))
        << unauthenticated.text;
    EXPECT_NE(std::string::npos, unauthenticated.text.find("Password Operation"));
    EXPECT_FALSE(PasswordWorks("legkrb@" + dc_.realm(), "Leg-Krb.New-3"));

    s.authenticateProcess();
    torvic::IPCReply set;
    EXPECT_EQ(0, Call(s, IPC_SET_PASSWORD_KRB5, fields, -1, &set).result) << ReadAll(kLog);
    EXPECT_TRUE(PasswordWorks("legkrb@" + dc_.realm(), "Leg-Krb.New-3"));
    EXPECT_TRUE(WaitFor(
        [] { return LogCount("doSetPasswordKrb5 legkrb using FILE:/var/ostrel/krb5cc_0") == 2; },
        5000));
  });
}

TEST_F(LegacyPasswordDc, TheComputersOwnPasswordByRootOnly) {
  const std::string keytab = "/var/ostrel/pwhost.keytab";
  const std::string account = "PWHOST$@" + dc_.realm();
  const std::string joined = "kset.host: pwhost\nkrb5.keytab.name: " + keytab +
                             "\nagent.machine.principal: PWHOST\\$@" + dc_.realm() + "\n";
  InDaemonNamespace(joined, [&] {
    dc_.exportEnv();
    ASSERT_TRUE(dc_.writeComputerKeytab("pwhost", keytab));
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    const std::vector<std::string> fields = {"", "Pwhost-New.Pw-82", "", ""};
    torvic::IPCReply refused;
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE,
              Call(s, IPC_SET_MACHINE_PASSWORD, fields, -1, &refused).result);
    EXPECT_EQ("Client lacks privilege", refused.getString());

    s.authenticateProcess();
    torvic::IPCReply changed;
    ASSERT_EQ(0, Call(s, IPC_SET_MACHINE_PASSWORD, fields, -1, &changed).result) << ReadAll(kLog);
    EXPECT_EQ("Machine password changed.", changed.getString());
    // The new password is the account's, and the keytab was rewritten with
    // its keys.
    EXPECT_TRUE(PasswordWorks(account, "Pwhost-New.Pw-82"));
    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    EXPECT_NO_THROW(torvic::GetKeytabCredentials(ctx.get(), account, keytab, "", &creds));
    EXPECT_EQ(0, LogCount("Pwhost-New.Pw-82"));
    EXPECT_FALSE(s.ping().isNull());
  });
}

}  // namespace
