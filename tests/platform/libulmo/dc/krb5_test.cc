// Kerberos logins, credential caches and password changes against the test
// domain controller.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

// Runs a program with `input` (written to a file first) on its standard
// input, its output discarded and `env` added to its environment; returns
// its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               const std::vector<std::string>& env = {}) {
  harness::TempDir dir;
  std::string in = dir.write("stdin", input, 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The added variables first: the first of two equal names wins.
  std::vector<std::string> envs(env);
  for (char** e = environ; *e != nullptr; ++e) envs.push_back(*e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Krb5DcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    dc_.exportEnv();
    ctx_.reset(new KerberosContext);
    realm_ = dc_.realm();
  }
  std::string upn(const std::string& user) const { return user + "@" + realm_; }
  const std::string& password(const std::string& user) const {
    return dc_.user(user)->password;
  }
  krb5_context ctx() const { return ctx_->get(); }
  // The code of the KerberosException of a login, 0 when it succeeded.
  int LoginCode(const std::string& user, const std::string& pw) {
    try {
      KerberosCredentials c(ctx());
      GetPasswordCredentials(ctx(), upn(user), Shredder(pw), "", &c);
      return 0;
    } catch (const KerberosException& e) {
      return e.rc();
    }
  }

  harness::TestDc dc_;
  std::unique_ptr<KerberosContext> ctx_;
  std::string realm_;
  harness::TempDir tmp_;
};

TEST_F(Krb5DcTest, PasswordValidatesAndLeavesACacheOwnedByTheUser) {
  const harness::DcAccount* alice = dc_.user("alice");
  KerberosCredentials creds(ctx());
  GetPasswordCredentials(ctx(), upn("alice"), Shredder(alice->password), "", &creds);
  EXPECT_EQ(ClientName(ctx(), &creds), "alice@EXAMPLE.TEST");
  // The reply really came from the domain: a ticket to the host decrypts
  // with the host's keytab.
  VerifyCredentials(ctx(), &creds, "host/testhost.example.test@EXAMPLE.TEST", dc_.keytab());

  Props().setProperty(PN::KRB5_CCACHE_FILE_NAME, tmp_.path() + "/krb5cc_%{uid}");
  Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
  std::string name = mgr->genUserDefaultCCache(ctx(), alice->uid);
  EXPECT_EQ(name, "FILE:" + tmp_.path() + "/krb5cc_10001");
  // Something planted under the name is replaced, never written through.
  std::string victim = tmp_.write("victim", "keep");
  ASSERT_EQ(symlink(victim.c_str(), (tmp_.path() + "/krb5cc_10001").c_str()), 0);

  mgr->writeUserCCache(ctx(), name, &creds, alice->uid, alice->gid);
  struct stat st;
  ASSERT_EQ(lstat((tmp_.path() + "/krb5cc_10001").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, alice->uid);
  EXPECT_EQ(st.st_gid, alice->gid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(harness::ReadFile(victim), "keep");
  EXPECT_EQ(mgr->knownCaches().count(name), 1u);

  // The cache holds her TGT and gets a service ticket.
  KerberosCCache cc(ctx());
  ASSERT_EQ(krb5_cc_resolve(ctx(), name.c_str(), &cc), 0);
  cc.okToFree();
  KerberosCredentials svc(ctx());
  GetServiceTicket(ctx(), cc, "host/testhost.example.test@EXAMPLE.TEST", &svc);

  const Krb5CCacheOps& ops =
      Krb5CredentialsCache::getCCacheOps(Krb5CredentialsCache::CCTypeFromName(name));
  EXPECT_NO_THROW(ops.checkOwnership(ctx(), cc, alice->uid, alice->gid));
  EXPECT_THROW(ops.checkOwnership(ctx(), cc, alice->uid + 1, alice->gid), KerberosException);
  EXPECT_THROW(ops.checkOwnership(ctx(), cc, alice->uid, alice->gid + 1), KerberosException);
  chmod((tmp_.path() + "/krb5cc_10001").c_str(), 0644);
  EXPECT_THROW(ops.checkOwnership(ctx(), cc, alice->uid, alice->gid), KerberosException);

  mgr->clearCCache("alice", name);
  EXPECT_NE(access((tmp_.path() + "/krb5cc_10001").c_str(), F_OK), 0);
  EXPECT_EQ(mgr->knownCaches().count(name), 0u);
  EXPECT_NO_THROW(mgr->clearCCache("alice", name));  // already gone
}

TEST_F(Krb5DcTest, RefusedLoginsCarryTheKerberosReason) {
  struct Case {
    const char* user;
    std::string pw;
    std::vector<int> codes;
  } cases[] = {
      {"alice", "wrong-password", {KRB5KDC_ERR_PREAUTH_FAILED, KRB5KRB_AP_ERR_BAD_INTEGRITY}},
      {"mike", password("mike"), {KRB5KDC_ERR_KEY_EXP}},
      {"dora", password("dora"), {KRB5KDC_ERR_CLIENT_REVOKED}},
      {"nosuchuser", "x", {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN}},
      {"alice", password("alice"), {0}},
  };
  for (const Case& c : cases) {
    int code = LoginCode(c.user, c.pw);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
        << c.user << " gave " << code;
  }
  // The text names the reason and never the password.
  try {
    KerberosCredentials cr(ctx());
    GetPasswordCredentials(ctx(), upn("mike"), Shredder(password("mike")), "", &cr);
    FAIL() << "expired password accepted";
  } catch (const KerberosException& e) {
    EXPECT_NE(std::string(e.what()).find("expired"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(password("mike")), std::string::npos);
  }
}

TEST_F(Krb5DcTest, ValidationVerifiesTheKdcWithTheHostKeytab) {
  const std::string host = "host/testhost.example.test@EXAMPLE.TEST";
  KerberosCredentials good(ctx());
  ValidatePassword(ctx(), upn("alice"), Shredder(password("alice")), &good, host, dc_.keytab());
  // A keytab that does not hold the host's current keys (as a forged KDC's
  // answer would not match them) fails the check.
  std::string stale = tmp_.sub("stale.keytab");
  std::string script = "addent -password -p " + host + " -k 1 -e aes256-cts-hmac-sha1-96 -s x\n"
                       "not-the-host-password\nwkt " + stale + "\nquit\n";
  ASSERT_EQ(RunProgram({"ktutil"}, script), 0);
  KerberosCredentials other(ctx());
  EXPECT_THROW(ValidatePassword(ctx(), upn("alice"), Shredder(password("alice")), &other, host,
                                stale),
               KerberosException);
}

TEST_F(Krb5DcTest, UserCachesAreRenewedInPlace) {
  const harness::DcAccount* bob = dc_.user("bob");
  KerberosCredentials creds(ctx());
  GetPasswordCredentials(ctx(), upn("bob"), Shredder(bob->password), "", &creds);
  ASSERT_GT(creds->times.renew_till, creds->times.endtime) << "TGT not renewable";
  std::string name = "FILE:" + tmp_.sub("krb5cc_bob");
  Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
  mgr->writeUserCCache(ctx(), name, &creds, bob->uid, bob->gid);
  sleep(1);
  EXPECT_GE(renewKrb5Credentials(nullptr, "", ctx(), ""), 1);
  KerberosCCache cc(ctx());
  ASSERT_EQ(krb5_cc_resolve(ctx(), name.c_str(), &cc), 0);
  cc.okToFree();
  Krb5CredentialsCache::getCCacheOps(Krb5CredentialsCache::CC_FILE)
      .checkOwnership(ctx(), cc, bob->uid, bob->gid);
  KerberosCredentials svc(ctx());
  GetServiceTicket(ctx(), cc, "host/testhost.example.test@EXAMPLE.TEST", &svc);
  EXPECT_EQ(ClientName(ctx(), &svc), "bob@EXAMPLE.TEST");
  mgr->clearCCache("bob", name);
}

TEST_F(Krb5DcTest, ExpiredUserCachesAreCleanedLiveOnesKept) {
  const harness::DcAccount* bob = dc_.user("bob");
  Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
  KerberosCredentials live(ctx());
  GetPasswordCredentials(ctx(), upn("bob"), Shredder(bob->password), "", &live);
  std::string liveName = "FILE:" + tmp_.sub("krb5cc_live");
  mgr->writeUserCCache(ctx(), liveName, &live, bob->uid, bob->gid);
  KerberosCredentials old(ctx());
  GetPasswordCredentials(ctx(), upn("bob"), Shredder(bob->password), "", &old);
  // As the ticket of a login long ago would be.
  krb5_timestamp past = static_cast<krb5_timestamp>(time(nullptr) - 3600);
  old->times.endtime = past;
  old->times.renew_till = past;
  std::string oldName = "FILE:" + tmp_.sub("krb5cc_old");
  mgr->writeUserCCache(ctx(), oldName, &old, bob->uid, bob->gid);
  EXPECT_EQ(mgr->cleanCCaches(), 1);
  EXPECT_NE(access(tmp_.sub("krb5cc_old").c_str(), F_OK), 0);
  EXPECT_EQ(access(tmp_.sub("krb5cc_live").c_str(), F_OK), 0);
  EXPECT_EQ(mgr->knownCaches().count(oldName), 0u);
  EXPECT_EQ(mgr->knownCaches().count(liveName), 1u);
}

TEST_F(Krb5DcTest, UnreachableKdcIsANetworkError) {
  std::string conf = tmp_.write("krb5.conf",
                                "[libdefaults]\n default_realm = EXAMPLE.TEST\n"
                                " dns_lookup_kdc = false\n udp_preference_limit = 1\n"
                                "[realms]\n EXAMPLE.TEST = {\n  kdc = 127.0.0.1:9\n }\n");
  setenv("KRB5_CONFIG", conf.c_str(), 1);
  KerberosContext offline;
  try {
    KerberosCredentials cr(offline.get());
    GetPasswordCredentials(offline.get(), upn("alice"), Shredder(password("alice")), "", &cr);
    FAIL() << "login without a KDC";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.rc(), BE_NETWORK_ERROR);
  }
}

TEST_F(Krb5DcTest, PasswordChangeThroughKpasswd) {
  const std::string oldPw = password("ulmopw");
  // A password the domain's policy refuses.
  try {
    ChangePassword(ctx(), upn("ulmopw"), Shredder(oldPw), Shredder("a"), nullptr);
    FAIL() << "weak password accepted";
  } catch (const BaseException& e) {
    EXPECT_EQ(e.rc(), BE_PASSWORD_POLICY) << e.what();
  }
  // A wrong old password: the Kerberos reason.
  EXPECT_THROW(ChangePassword(ctx(), upn("ulmopw"), Shredder("not-it"),
                              Shredder("Ulmo-Pw.New-1"), nullptr),
               KerberosException);

  const std::string newPw = "Ulmo-Pw.Changed-" + std::to_string(getpid());
  KerberosCredentials creds(ctx());
  ChangePassword(ctx(), upn("ulmopw"), Shredder(oldPw), Shredder(newPw), &creds);
  EXPECT_EQ(ClientName(ctx(), &creds), "ulmopw@EXAMPLE.TEST");
  EXPECT_EQ(LoginCode("ulmopw", newPw), 0);
  EXPECT_NE(LoginCode("ulmopw", oldPw), 0);
}

TEST_F(Krb5DcTest, ExpiredPasswordCanBeChanged) {
  ASSERT_EQ(LoginCode("ulmoexp", password("ulmoexp")), KRB5KDC_ERR_KEY_EXP);
  const std::string newPw = "Ulmo-Exp.Renewed-" + std::to_string(getpid());
  ChangePassword(ctx(), upn("ulmoexp"), Shredder(password("ulmoexp")), Shredder(newPw), nullptr);
  EXPECT_EQ(LoginCode("ulmoexp", newPw), 0);
}

TEST_F(Krb5DcTest, PasswordSetByAdministratorAndWithACache) {
  const std::string admin = upn("Administrator");
  Shredder adminPw(dc_.adminPassword());
  const std::string first = "Ulmo-Set.First-" + std::to_string(getpid());
  SetPassword(ctx(), upn("ulmoset"), Shredder(first), admin, adminPw);
  EXPECT_EQ(LoginCode("ulmoset", first), 0);

  // With the administrator's credentials in a cache.
  KerberosCredentials cp(ctx());
  GetPasswordCredentials(ctx(), admin, adminPw, "kadmin/changepw", &cp);
  std::string ccname = "MEMORY:ulmoset-admin-" + std::to_string(getpid());
  StoreCredentials(ctx(), ccname, &cp);
  KerberosCCache cc(ctx());
  ASSERT_EQ(krb5_cc_resolve(ctx(), ccname.c_str(), &cc), 0);
  cc.okToDestroy();
  const std::string second = "Ulmo-Set.Second-" + std::to_string(getpid());
  SetPassword(ctx(), upn("ulmoset"), Shredder(second), cc);
  EXPECT_EQ(LoginCode("ulmoset", second), 0);
  EXPECT_NE(LoginCode("ulmoset", first), 0);

  // An ordinary user may not set another's password.
  try {
    SetPassword(ctx(), upn("ulmoset"), Shredder("Ulmo-Set.Third-1"), upn("alice"),
                Shredder(password("alice")));
    FAIL() << "alice set another user's password";
  } catch (const BaseException& e) {
    EXPECT_TRUE(e.rc() == BE_PERMISSION || e.rc() == BE_PASSWORD_CHANGE_REJECTED) << e.what();
  }
  EXPECT_EQ(LoginCode("ulmoset", second), 0);
}

TEST_F(Krb5DcTest, MachinePasswordChangeKeepsTheKeytabUsable) {
  const harness::DcComputer* host = dc_.computer("ulmohost");
  ASSERT_NE(host, nullptr);
  const std::string account = "ULMOHOST$@" + realm_;
  const std::string service = "host/ulmohost.example.test@" + realm_;
  std::string keytab = tmp_.sub("ulmohost.keytab");
  // The account's keys from its fixture password; the service name takes
  // the account's salt (the directory's rule for computers).
  const std::string salt = realm_ + "hostulmohost.example.test";
  std::string script;
  for (const char* e : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96", "arcfour-hmac"}) {
    script += "addent -password -p " + account + " -k 1 -e " + e + " -f\n" + host->password + "\n";
    script += "addent -password -p " + service + " -k 1 -e " + e + " -s " + salt + "\n" +
              host->password + "\n";
  }
  script += "wkt " + keytab + "\nquit\n";
  ASSERT_EQ(RunProgram({"ktutil"}, script), 0);
  chmod(keytab.c_str(), 0600);
  const std::vector<std::string> env = {"KRB5_CONFIG=" + dc_.var("KRB5_CONFIG"),
                                        "KRB5CCNAME=FILE:" + tmp_.sub("kinit.cc")};
  ASSERT_EQ(RunProgram({"kinit", "-k", "-t", keytab, account}, "", env), 0);

  // Keys that do not match the account: refused before anything changes,
  // and that keytab stays as it was.
  std::string wrong = tmp_.sub("wrong.keytab");
  ASSERT_EQ(RunProgram({"ktutil"}, "addent -password -p " + account +
                                       " -k 1 -e aes256-cts-hmac-sha1-96 -s " + salt +
                                       "\nnot-the-password\nwkt " + wrong + "\nquit\n"),
            0);
  const std::string before = harness::ReadFile(wrong);
  EXPECT_THROW(ChangeMachinePassword(ctx(), account, wrong, Random::newPassword()),
               KerberosException);
  EXPECT_EQ(harness::ReadFile(wrong), before);

  for (int round = 0; round < 2; ++round) {
    Shredder pw = Random::newPassword();
    int kvno = ChangeMachinePassword(ctx(), account, keytab, pw);
    EXPECT_GT(kvno, 1);
    EXPECT_EQ(RunProgram({"kinit", "-k", "-t", keytab, account}, "", env), 0) << "round " << round;
    // Tickets to the host's service decrypt with the new keys.
    KerberosCredentials alice(ctx());
    GetPasswordCredentials(ctx(), upn("alice"), Shredder(password("alice")), "", &alice);
    VerifyCredentials(ctx(), &alice, service, keytab);
    struct stat st;
    ASSERT_EQ(stat(keytab.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The fixture password is gone.
  try {
    KerberosCredentials c(ctx());
    GetPasswordCredentials(ctx(), account, Shredder(host->password), "", &c);
    FAIL() << "old machine password still accepted";
  } catch (const KerberosException&) {
  }
  // Nothing is left beside the keytab.
  int others = 0;
  if (DIR* d = opendir(tmp_.path().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("ulmohost.keytab.", 0) == 0 || n.rfind("wrong.keytab.", 0) == 0) ++others;
    }
    closedir(d);
  }
  EXPECT_EQ(others, 0);
}

TEST_F(Krb5DcTest, MachineCacheGivesServiceTickets) {
  MachineCredentials machine(dc_.keytab(), dc_.machinePrincipal());
  std::shared_ptr<MachineTicket> t = machine.get();
  Krb5CredentialsCache::SetMachineCCache(t->ccacheName());
  std::string name = Krb5CredentialsCache::GetMachineCCache();
  EXPECT_EQ(name, t->ccacheName());
  KerberosCCache cc(ctx());
  ASSERT_EQ(krb5_cc_resolve(ctx(), name.c_str(), &cc), 0);
  cc.okToFree();
  KerberosCredentials svc(ctx());
  GetServiceTicket(ctx(), cc, "ldap/dc1.example.test@EXAMPLE.TEST", &svc);
  EXPECT_EQ(ClientName(ctx(), &svc), dc_.machinePrincipal());
}

}  // namespace
}  // namespace torvic
