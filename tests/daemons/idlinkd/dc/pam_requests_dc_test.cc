// The daemon's PAM requests through its socket server, asked by the test
// client, against the test domain controller (behind a relay that a test
// can take down), with the PAM tests' passwd file and mappings; every
// account message has its own text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_server.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/server_child.h"
#include "harness/tempdir.h"
#include "authz/brulo/brulo_reader.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"
#include "tests/daemons/idlinkd/dc/pam_fixture.h"
#include "tests/daemons/idlinkd/dc/pam_server.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using pamtest::PamServer;
using pamtest::RelayProcess;
using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;
typedef Mirx2Item I;

using pamtest::kSocket2;
const uid_t kNobody = 65534;

using pamtest::Ask;
using pamtest::AskAs;
using pamtest::Reply;

Mirx2Items Verify(const std::string& user, const std::string& password, bool gate = false) {
  return Reply(702, {I::String(user), I::Password(password), I::String("sshd"), I::Bool(gate)});
}

Mirx2Items Access(const std::string& user) {
  return Reply(703, {I::String(user), I::String("sshd")});
}

Mirx2Items Denied(const char* text) { return {I::Bool(false), I::String(std::string(text))}; }

class PamRequestsDc : public pamtest::PamDc {};

TEST_F(PamRequestsDc, UserQueries) {
  Serve("", [&](RelayProcess&) {
    struct Case {
      MsgType type;
      Mirx2Items request, reply;
    } cases[] = {
        {700, {I::String(std::string("alice"))}, {I::Int32(0)}},
        {700, {I::String(std::string("localjoe"))}, {I::Int32(1)}},
        {700, {I::String(std::string("localonly"))}, {I::Int32(2)}},
        {700, {I::String(std::string("lostjoe"))}, {I::Int32(-1)}},
        {700, {I::String(std::string(""))}, {I::Int32(2)}},
        {700, {I::String(std::string(2000, 'x'))}, {I::Int32(2)}},
        {700, {I::String(std::string("ali\x01" "ce"))}, {I::Int32(2)}},
        {701, {I::String(std::string("localjoe"))}, {I::String(std::string("alice"))}},
        {701, {I::String(std::string("nosuchuser"))}, {I::String(std::nullopt)}},
        {704, {I::String(std::string("bob"))},
         {I::String(std::string("Account with conflicting name (bob) exists locally"))}},
        {704, {I::String(std::string("alice"))},
         {I::String(std::string("Account with conflicting UID (10001) exists locally"))}},
        {704, {I::String(std::string("localjoe"))}, {}},
        {721, {I::String(std::string("alice")), I::StringSet({std::string("admins")}), I::Bool(false)},
         {I::Bool(true)}},
        {721, {I::String(std::string("bob")), I::StringSet({std::string("admins")}), I::Bool(true)},
         {I::Bool(false)}},
        {721, {I::String(std::string("alice")), I::StringSet({std::string("admins")})},
         {I::Bool(false)}},  // the refresh flag is missing
        {722, {I::String(std::string("alice"))}, {I::Bool(false)}},
        {724, {I::String(std::string("alice"))}, {I::Bool(false)}},
        {725, {}, {I::Bool(false)}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.reply, Reply(c.type, c.request)) << c.type << " " << c.request.front();
    }
    // Types without a handler close the connection; so does a missing item.
    for (MsgType type : {MsgType{713}, MsgType{728}, MsgType{731}, MsgType{1300}, MsgType{1305}}) {
      EXPECT_EQ(Mirx2Outcome::kClosed, Ask(type, {I::String(std::string("alice"))}).kind) << type;
    }
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(700, {}).kind);
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, Reply(700, {I::String(std::string("alice"))}));
  });
}

const char kRenewAlice[] = "krb5.infinite.renewal.users: alice\n";
const char kAliceKeytab[] = "/var/ostrel/userkeytabs/alice.keytab";

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

TEST_F(PamRequestsDc, PasswordVerification) {
  Serve(kRenewAlice, [&](RelayProcess& relay) {
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("alice", "Wrong-Pw.1"));
    EXPECT_FALSE(Exists(kAliceKeytab));
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("alice", Password("alice")));
    EXPECT_EQ(1, LogCount("Stored credentials for user 'alice', uid 10001"));
    EXPECT_TRUE(Exists(kAliceKeytab));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("alice", "Wrong-Pw.1"));
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("localjoe", Password("alice")));
    // The other password item kind.
    EXPECT_EQ(Mirx2Items{I::Bool(true)},
              Reply(729, {I::String(std::string("alice")),
                          I::ProtectedBlob(Password("alice") + std::string(1, '\0')),
                          I::String(std::string("sshd")), I::Bool(false)}));
    EXPECT_EQ(Denied("disabled text"), Verify("dora", Password("dora")));
    EXPECT_EQ(0, LogCount("User 'dora' not authenticated"));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("localonly", "x"));
    // An expired password is accepted only when it is the right one.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("mike", Password("mike")));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("mike", "Wrong-Pw.1"));
    // Without a rules store the gate lets every user through.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("alice", Password("alice"), true));
    // No password reaches the log.
    EXPECT_EQ(0, LogCount(Password("alice")));
    // Without the controller the cached hash answers.
    relay.down();
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("alice", Password("alice")));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("alice", "Wrong-Pw.1"));
  });
}

// An expired password's cached hash is flushed from the cache when the
// cache is asked first and the controller answers; a copy fetched before
// keeps its own attributes.
TEST_F(PamRequestsDc, ExpiredPasswordFlushesTheCachedHash) {
  // Look-ups are answered from the cache, which holds mike as an aged
  // password leaves him.
  Serve(std::string(torvic::PN::TORVICD_PREFER_CACHE_TO_VALIDATE) +
            ": true\nidlinkd.object.cache.life: 3600\n",
        [&](RelayProcess&) {
    ASSERT_EQ(Mirx2Items{I::Bool(true)}, Verify("mike", Password("mike")));
    const std::string salt = "$6$Exp5alt0$", hash = "hashOfMikesOldPassword0123456789";
    // 1970-01-02 in 100 ns units since 1601: expired.
    const long long expiredAt = 116444736000000000LL + 864000000000LL;
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
    torvic::ADObject mike = cache.fetch("user:mike");
    ASSERT_FALSE(mike.isNull());
    ASSERT_FALSE(cache.modify(mike.guid(), [&](torvic::ADObject& u) {
                   u[TORVIC_PASSWD_SALT] = salt;
                   u[TORVIC_PASSWD_HASH] = hash;
                   u[TORVIC_HASH_TIME] = 1;
                   u[AD_PWCHG_MAX] = expiredAt;
                   return true;
                 }).isNull());
    torvic::ADObject before = cache.fetch(mike.guid());
    ASSERT_EQ(hash, before.getString(TORVIC_PASSWD_HASH, ""));

    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("mike", Password("mike")));
    EXPECT_EQ(1, LogCount("Flush out expired password hash from cache."));
    torvic::ADObject after = cache.fetch(mike.guid());
    ASSERT_FALSE(after.isNull());
    for (const char* a : {TORVIC_PASSWD_SALT, TORVIC_PASSWD_HASH, TORVIC_HASH_TIME}) {
      EXPECT_FALSE(after.attributeExists(a, true)) << a;
    }
    EXPECT_EQ(salt, before.getString(TORVIC_PASSWD_SALT, ""));
    EXPECT_EQ(hash, before.getString(TORVIC_PASSWD_HASH, ""));
    EXPECT_EQ(1, before.getInt(TORVIC_HASH_TIME, 0));
  });
}

TEST_F(PamRequestsDc, WithoutThePasswordRightNothingIsStored) {
  Serve(std::string("idlinkd.default.sysrights: 0\n") + kRenewAlice, [&](RelayProcess&) {
    EXPECT_EQ(Denied("workstation text"), Verify("alice", Password("alice")));
    EXPECT_EQ(0, LogCount("Stored credentials for user"));
    EXPECT_FALSE(Exists(kAliceKeytab));
    // A mapped user needs no rights of its own.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("localjoe", Password("alice")));
  });
}

// The controller's krb5.conf with every request to the KDC sent over TCP.
// The directory counts each wrong password it receives: over UDP, a request
// whose answer is late (a loaded machine) goes again over TCP, and one
// attempt counts twice.
std::string KdcOverTcp(const harness::TestDc& dc, const harness::TempDir& dir) {
  std::ifstream in(dc.var("DC_KRB5_CONF"));
  std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string section = "[libdefaults]\n";
  size_t at = conf.find(section);
  if (at == std::string::npos) return "";
  conf.insert(at + section.size(), "\tudp_preference_limit = 1\n");
  return dir.write("krb5-tcp.conf", conf);
}

TEST_F(PamRequestsDc, AccessRefusalsWithTheirTexts) {
  // Three wrong passwords lock pamlock out: each must count once.
  const std::string krb5 = KdcOverTcp(dc_, dir_);
  ASSERT_FALSE(krb5.empty());
  Serve("lockout.allow.offline.login: true\n", [&](RelayProcess& relay) {
    struct Case {
      const char* user;
      Mirx2Items reply;
      const char* audit;
    } cases[] = {
        {"alice", {I::Bool(true)}, "User 'alice' is authorized"},
        {"localjoe", {I::Bool(true)}, "User 'localjoe' is authorized"},
        {"nosuchuser", Denied("workstation text"),
         "User 'nosuchuser' is not authorized: 'nosuchuser' is not an AD user"},
        {"dora", Denied("disabled text"),
         "User 'dora' is not authorized: Active Directory account is disabled for user 'dora'"},
        {"eve", Denied("expired text"),
         "User 'eve' is not authorized: User 'eve' denied access because the account has expired"},
        {"wsother", Denied("workstation text"),
         "User 'wsother' is not authorized: User 'wsother' denied access to workstation."},
        {"nohours", Denied("workstation text"),
         "User 'nohours' is not authorized: User 'nohours' denied access because of restricted "
         "logon hours"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.reply, Access(c.user)) << c.user;
      EXPECT_EQ(1, LogCount(c.audit)) << c.user;
    }
    // The lock-out lasts 30 minutes in the one directory of a test run: a
    // run before this one (a repeat) leaves the account locked.
    std::string out;
    ASSERT_EQ(0, torvictest::RunTool({"samba-tool", "user", "unlock", "pamlock", "-H",
                                      "ldap://" + dc_.host(),
                                      "-U", "Administrator%" + dc_.adminPassword()},
                                     "", &out))
        << out;
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Access("pamlock"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Mirx2Items{I::Bool(false)}, Verify("pamlock", "Wrong-Pw.1"));
    EXPECT_EQ(Denied("locked text"), Access("pamlock"));
    EXPECT_EQ(1, LogCount("User 'pamlock' denied access because the account is locked"));
    // While the directory cannot be reached the setting lets it in.
    relay.down();
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Access("pamlock"));
  }, [&](harness::Isolated& iso) { iso.bind("/etc/krb5.conf", krb5); });
}

TEST_F(PamRequestsDc, OnlyARootPeerSkipsTheGateForSu) {
  brulo::BruloReader::SetPamGate([](const torvic::ADObject&, const std::string&) { return false; });
  Serve("", [&](RelayProcess&) {
    Mirx2Items su = {I::UInt32(0), I::String(std::string("alice")), I::String(std::string("su"))};
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(715, su));
    Mirx2Outcome nobody = AskAs(kNobody, 715, su);
    EXPECT_EQ(Denied("workstation text"), nobody.items) << nobody;
    EXPECT_EQ(1, LogCount("Caller uid 0 claimed by a peer of uid 65534"));
    EXPECT_EQ(Denied("workstation text"),
              Reply(726, {I::UInt32(0), I::String(std::string("alice")),
                          I::String(std::string("sshd")), I::Int32(1)}));
    EXPECT_EQ(Denied("workstation text"), Reply(703, {I::String(std::string("alice")),
                                                      I::String(std::string("su"))}));
    // A mapped user is not subject to the gate.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Access("localjoe"));
    EXPECT_EQ(Denied("workstation text"), Verify("alice", Password("alice"), true));
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("alice", Password("alice"), false));
  });
  brulo::BruloReader::SetPamGate(nullptr);
}

TEST_F(PamRequestsDc, PasswordExpiry) {
  Serve("", [&](RelayProcess&) {
    auto user = [](const char* name) { return Mirx2Items{I::String(std::string(name))}; };
    EXPECT_EQ(Mirx2Items{I::Int32(-1)}, AskAs(kNobody, 705, user("alice")).items);
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, Reply(705, user("mike")));
    EXPECT_EQ(Mirx2Items{I::Int32(-1)}, Reply(705, user("alice")));
    EXPECT_EQ(Mirx2Items{I::Int32(-1)}, Reply(705, user("nosuchuser")));
    // Ten days from when the password was set, which the domain's
    // provisioning did at most a few days ago.
    Mirx2Items aged = Reply(705, user("agent10"));
    ASSERT_EQ(1u, aged.size());
    EXPECT_LE(aged[0].number, 864000);
    EXPECT_GT(aged[0].number, 864000 - 4 * 86400);

    EXPECT_EQ((Mirx2Items{I::Int32(0), I::String(std::string("Your password has expired"))}),
              Reply(717, user("mike")));
    EXPECT_EQ((Mirx2Items{I::Int32(-1), I::String(std::string("Your password will never expire"))}),
              Reply(717, user("alice")));
    EXPECT_EQ((Mirx2Items{I::Int32(-1), I::String(std::string("MIRX2_PAM_FAILURE"))}),
              AskAs(kNobody, 717, user("alice")).items);
    Mirx2Items shown = Reply(717, user("agent10"));
    ASSERT_EQ(2u, shown.size());
    EXPECT_GT(shown[0].number, 0);
    std::string days = std::to_string(shown[0].number / 86400);
    EXPECT_EQ("Your password will expire in " + days + " days", shown[1].text.value_or(""));
  });
}

TEST_F(PamRequestsDc, PasswordChange) {
  Serve("", [&](RelayProcess&) {
    auto change = [](const char* user, const std::string& old, const std::string& next) {
      return Reply(708, {I::String(std::string(user)), I::Password(old), I::Password(next)});
    };
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(707, {I::String(std::string("pampw"))}));
    EXPECT_EQ(Mirx2Items{I::Bool(false)}, Reply(707, {I::String(std::string("localonly"))}));
    EXPECT_EQ(Mirx2Items{I::Int32(5)}, change("pampw", Password("pampw"), ""));
    EXPECT_EQ(Mirx2Items{I::Int32(2)}, change("pampw", "Wrong-Pw.1", "Pam-Pw.New-1470"));
    EXPECT_EQ(Mirx2Items{I::Int32(4)}, change("localonly", "x", "Pam-Pw.New-1470"));
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, change("pampw", Password("pampw"), "Pam-Pw.New-1470"));
    KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
    KerberosCredentials creds(ctx);
    torvic::GetPasswordCredentials(ctx, "pampw@" + dc_.realm(), Shredder("Pam-Pw.New-1470"), "",
                                   &creds);
    EXPECT_NE(nullptr, creds->client);
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Verify("pampw", "Pam-Pw.New-1470"));
  });
}

TEST_F(PamRequestsDc, PasswordChangeNotPermitted) {
  Serve("pam.allow.pw.change: false\n", [&](RelayProcess&) {
    EXPECT_EQ(Denied("Password change not permitted"),
              Reply(707, {I::String(std::string("alice"))}));
  });
}

}  // namespace
