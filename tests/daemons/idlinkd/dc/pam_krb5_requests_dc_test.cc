// The daemon's PAM Kerberos credential requests through its socket server,
// against the test domain controller, with a private /tmp for the users'
// credential caches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"
#include "tests/daemons/idlinkd/dc/private_tmp.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ad_names.h"

namespace {

using namespace pamtest;  // NOLINT: the PAM tests' requests and types
using daemonrun::PrivateTmp;
const char kAliceCache[] = "/tmp/krb5cc_10001";

Mirx2Items Text(bool ok, const std::string& text) { return {I::Bool(ok), I::String(text)}; }

Mirx2Items Create(const char* user, bool defaultName) {
  return {I::String(std::string(user)), I::Bool(defaultName)};
}

Mirx2Items User(const char* user) { return {I::String(std::string(user))}; }

class PamKrb5RequestsDc : public pamtest::PamDc {
 protected:
  void SetUp() override {
    PamDc::SetUp();
    if (IsSkipped()) return;
    const harness::DcAccount* a = dc_.user("alice");
    ASSERT_NE(nullptr, a);
    alice_ = *a;
  }
  void ServeTmp(const std::string& extra, const std::function<void()>& body) {
    Serve(extra, [&](RelayProcess&) {
      ASSERT_EQ(0, chmod("/tmp", 01777));
      body();
    }, PrivateTmp);
  }
  // The user's password check, which keeps the user's TGT in the store.
  void Login(const char* user) {
    ASSERT_EQ(Mirx2Items{I::Bool(true)},
              Reply(702, {I::String(std::string(user)), I::Password(Password(user)),
                          I::String(std::string("sshd")), I::Bool(false)}));
  }
  // kinit of `user` as that user into `cache`.
  void Kinit(const char* user, const std::string& cache) {
    const harness::DcAccount* u = dc_.user(user);
    std::string out;
    ASSERT_EQ(0, torvictest::RunTool({"setpriv", "--reuid=" + std::to_string(u->uid),
                                      "--regid=" + std::to_string(u->gid), "--clear-groups",
                                      "kinit", "-c", "FILE:" + cache,
                                      std::string(user) + "@" + dc_.realm()},
                                     u->password + "\n", &out))
        << out;
  }
  std::string Klist(const std::string& cache) {
    std::string out;
    torvictest::RunTool({"klist", "-c", "FILE:" + cache}, "", &out);
    return out;
  }

  harness::DcAccount alice_;
};

TEST_F(PamKrb5RequestsDc, CacheWrittenFromTheStoredCredentials) {
  ServeTmp("", [&] {
    // No credentials stored yet: nothing to do.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(706, Create("alice", true)));
    Login("alice");
    EXPECT_EQ(Text(true, std::string("FILE:") + kAliceCache), Reply(706, Create("alice", true)));
    struct stat st;
    ASSERT_EQ(0, lstat(kAliceCache, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(alice_.uid, st.st_uid);
    EXPECT_EQ(alice_.gid, st.st_gid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos, Klist(kAliceCache).find("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"));
    // Without the default name the library chooses one of its own.
    Mirx2Items chosen = Reply(706, Create("alice", false));
    ASSERT_EQ(2u, chosen.size());
    std::string name = chosen[1].text.value_or("");
    ASSERT_EQ(0u, name.find("FILE:/tmp/krb5cc_10001_")) << name;
    ASSERT_EQ(0, lstat(name.substr(5).c_str(), &st));
    EXPECT_EQ(alice_.uid, st.st_uid);
    EXPECT_NE(std::string::npos, Klist(name.substr(5)).find("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"));
    // Another account, and a name nobody has.
    Mirx2Outcome nobody =
        harness::AsUid(kNobody, kNobody, [] { return Ask(706, Create("alice", true)); });
    EXPECT_EQ(Text(false, "Client is not authorized for this operation"), nobody.items) << nobody;
    EXPECT_EQ(Text(false, "Problem storing credentials into credentials cache"),
              Reply(706, Create("nosuchuser", true)));
    // The user's own request; a missing flag drops the connection.
    Mirx2Outcome own = harness::AsUid(alice_.uid, alice_.gid,
                                      [] { return Ask(706, Create("alice", true)); });
    EXPECT_EQ(Text(true, std::string("FILE:") + kAliceCache), own.items) << own;
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(706, User("alice")).kind);
    EXPECT_EQ(0, LogCount(Password("alice")));
  });
}

TEST_F(PamKrb5RequestsDc, CacheSettings) {
  ServeTmp("pam.auth.create.krb5.cache: false\n", [&] {
    Login("alice");
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(706, Create("alice", true)));
    EXPECT_NE(0, access(kAliceCache, F_OK));
  });
  ServeTmp("idlinkd.pam.nonroot.setcred.allow: true\n", [&] {
    Login("alice");
    Mirx2Outcome nobody =
        harness::AsUid(kNobody, kNobody, [] { return Ask(706, Create("alice", true)); });
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, nobody.items) << nobody;
    EXPECT_NE(0, access(kAliceCache, F_OK));
  });
}

TEST_F(PamKrb5RequestsDc, ProgramRefuseList) {
  struct Case {
    const char* settings;
    const char* program;
    bool root;
    bool listed;
  } cases[] = {
      {"", "su", true, true},
      {"", "(systemd)", true, true},
      {"", "sudo", true, false},
      {"", "SU", true, false},
      {"", "su", false, false},
      {"create.krb5.creds.prog.blacklist:\n", "su", true, false},
      {"create.krb5.creds.prog.blacklist: sudo,sshd\n", "sshd", true, true},
      {"create.krb5.creds.prog.blacklist: sudo,sshd\n", "su", true, false},
  };
  for (const Case& c : cases) {
    Serve(c.settings, [&](RelayProcess&) {
      Mirx2Items request{I::String(std::string(c.program))};
      Mirx2Outcome out = c.root ? Ask(727, request) : harness::AsUid(kNobody, kNobody, [&] {
        return Ask(727, request);
      });
      EXPECT_EQ(Mirx2Items{I::Bool(c.listed)}, out.items)
          << out << " " << c.program << " settings '" << c.settings << "'";
    });
  }
}

TEST_F(PamKrb5RequestsDc, TgtOfTheDefaultCacheStored) {
  ServeTmp("", [&] {
    const std::string name = std::string("FILE:") + kAliceCache;
    // Without a cache, then with one that holds nothing.
    EXPECT_EQ(Text(false, name + " does not contain a valid TGT"), Reply(720, User("alice")));
    Kinit("alice", kAliceCache);
    EXPECT_EQ(Text(true, name), Reply(720, User("alice")));
    // The stored TGT makes her cache anew.
    ASSERT_EQ(0, unlink(kAliceCache));
    EXPECT_EQ(Text(true, name), Reply(706, Create("alice", true)));
    EXPECT_NE(std::string::npos, Klist(kAliceCache).find("alice@EXAMPLE.TEST"));
    // The user herself, and an account that is neither.
    Mirx2Outcome own =
        harness::AsUid(alice_.uid, alice_.gid, [] { return Ask(720, User("alice")); });
    EXPECT_EQ(Text(true, name), own.items) << own;
    Mirx2Outcome nobody = harness::AsUid(kNobody, kNobody, [] { return Ask(720, User("alice")); });
    EXPECT_EQ(Text(false, "Client process does not have permission to update credential store "
                          "for user alice."),
              nobody.items)
        << nobody;
    EXPECT_EQ(Text(false, "'nosuchuser' is not an AD user"), Reply(720, User("nosuchuser")));
    EXPECT_EQ(Text(false, "'localonly' is not an AD user"), Reply(720, User("localonly")));

    // A link at her cache's name to bob's cache is not followed.
    Kinit("bob", "/tmp/bobcache");
    ASSERT_EQ(0, unlink(kAliceCache));
    ASSERT_EQ(0, symlink("/tmp/bobcache", kAliceCache));
    EXPECT_EQ(Text(false, name + " does not contain a valid TGT"), Reply(720, User("alice")));
    // Nor is bob's ticket taken from a file under her name.
    ASSERT_EQ(0, unlink(kAliceCache));
    ASSERT_EQ(0, link("/tmp/bobcache", kAliceCache));
    EXPECT_EQ(Text(false, name + " holds a TGT of another principal"), Reply(720, User("alice")));
    // The store still holds her own TGT.
    ASSERT_EQ(0, unlink(kAliceCache));
    EXPECT_EQ(Text(true, name), Reply(706, Create("alice", true)));
    EXPECT_NE(std::string::npos, Klist(kAliceCache).find("alice@EXAMPLE.TEST"));
  });
}

TEST_F(PamKrb5RequestsDc, CacheRenewal) {
  ServeTmp("", [&] {
    const std::string name = std::string("FILE:") + kAliceCache;
    Login("alice");
    ASSERT_EQ(Text(true, name), Reply(706, Create("alice", true)));
    auto renew = [](const char* user, const std::string& cache, int option) {
      return Mirx2Items{I::String(std::string(user)), I::String(cache), I::Int32(option)};
    };
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(719, renew("alice", name, 0)));
    EXPECT_NE(std::string::npos, Klist(kAliceCache).find("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"));
    Mirx2Outcome own = harness::AsUid(alice_.uid, alice_.gid,
                                      [&] { return Ask(719, renew("alice", name, 0)); });
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, own.items) << own;
    Mirx2Outcome nobody =
        harness::AsUid(kNobody, kNobody, [&] { return Ask(719, renew("alice", name, 0)); });
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, nobody.items) << nobody;
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Reply(719, renew("alice", name, 7)));
    // bob's cache named for alice fails the ownership check.
    Kinit("bob", "/tmp/bobcache");
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Reply(719, renew("alice", "FILE:/tmp/bobcache", 0)));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Reply(719, renew("alice", "FILE:/tmp/none", 0)));
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(719, User("alice")).kind);
  });
}

// The user's groups from the PAC of the first ticket of a cache that passed
// the spoofing test.
TEST_F(PamKrb5RequestsDc, PacGroupsOfAVerifiedTicket) {
  ServeTmp("", [&] {
    Kinit("member001", "/tmp/m1");
    auto update = [](const std::string& cache, const char* user) {
      return Reply(723, {I::String(cache), I::String(std::string(user))});
    };
    EXPECT_EQ(Mirx2Items{}, update("FILE:/tmp/m1", "member001"));
    EXPECT_EQ(1, LogCount("Credentials passed spoofing test."));
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
    torvic::ADObject member = cache.fetch("user:member001");
    ASSERT_FALSE(member.isNull());
    std::vector<std::string> unixGroups;
    for (const std::string& g : member[TORVIC_UNIX_GROUPS]) unixGroups.push_back(g);
    EXPECT_NE(unixGroups.end(), std::find(unixGroups.begin(), unixGroups.end(), "bigteam"))
        << unixGroups.size();
    EXPECT_GT(member.getInt64(TORVIC_PAC_GROUPS_UNTIL, Int64()).toLongLong(), 0);
    // The bare path names the same cache.
    EXPECT_EQ(Mirx2Items{}, update("/tmp/m1", "member001"));
    EXPECT_EQ(2, LogCount("Credentials passed spoofing test."));

    // What is refused: every reply is empty.
    Mirx2Outcome nobody = harness::AsUid(kNobody, kNobody, [] {
      return Ask(723, {I::String(std::string("FILE:/tmp/m1")), I::String(std::string("member001"))});
    });
    EXPECT_EQ(Mirx2Items{}, nobody.items) << nobody;
    EXPECT_EQ(1, LogCount("Unable to verify user's credentials: Root privilege is required to "
                          "call PAMUpdatePACGroups rc: 1009"));
    EXPECT_EQ(Mirx2Items{}, Reply(723, {I::String(std::string("KCM:"))}));
    EXPECT_EQ(1, LogCount("doPAMUpdatePACGroups: Invalid credPath:KCM:"));
    EXPECT_EQ(Mirx2Items{}, update("/tmp/m1", "nosuchuser"));
    EXPECT_EQ(1, LogCount("User nosuchuser not found. Skip parsing PAC."));
    // Another user's ticket under this user's name fails the test.
    Kinit("alice", "/tmp/a1");
    EXPECT_EQ(Mirx2Items{}, update("/tmp/a1", "member001"));
    EXPECT_EQ(1, LogCount("Unable to verify user's credentials: the credential is alice@"));
    // An empty cache (no user looked up), and none at all.
    {
      KerberosContext krb;
      KerberosCCache empty(krb.get());
      ASSERT_EQ(0, krb5_cc_resolve(krb.get(), "FILE:/tmp/e1", &empty));
      empty.okToFree();
      KerberosPrincipal who(krb.get());
      ASSERT_EQ(0, krb5_parse_name(krb.get(), "alice@EXAMPLE.TEST", &who));
      who.okToFree(true);
      ASSERT_EQ(0, krb5_cc_initialize(krb.get(), empty, who));
    }
    int credsSeen = LogCountNow("We get the cred");
    EXPECT_EQ(Mirx2Items{}, update("/tmp/e1", "alice"));
    EXPECT_EQ(Mirx2Items{}, update("/tmp/none", "alice"));
    EXPECT_EQ(credsSeen, LogCountNow("We get the cred"));
    EXPECT_EQ(2, LogCountNow("Credentials passed spoofing test."));
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(723, {I::String(std::string("/tmp/m1"))}).kind);
  });
}

}  // namespace
