// The PAM user context and the account checks it relies on, against the
// test domain controller, with the PAM tests' passwd file and mappings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/requests/pam_util.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/sys_rights.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tests/daemons/idlinkd/dc/agent_fixture.h"
#include "tests/daemons/idlinkd/dc/pam_fixture.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::ADObject;
using torvic::ADUser;
using torvic::TorvicContext;

// Beside the common fixture: evelocal holds eve's uid and is mapped to eve;
// mike is a local account with mike's own name and uid; ghostjoe is mapped
// but has no local account.
const std::string kPasswd = std::string(pamtest::kPasswd) +
                            "evelocal:x:10005:3000::/home/evelocal:/bin/sh\n"
                            "mike:x:10004:10000::/home/mike:/bin/sh\n";

const std::string kSettings = std::string(pamtest::kMappings) +
                              "pam.mapuser.ghostjoe: alice\n"
                              "pam.mapuser.evelocal: eve\n";

ADObject Find(const std::string& name, torvic::CacheOps ops = torvic::COPS_DEFAULTS) {
  return torvic::UserObjectHelper::GetObjectHelper()->findUserByName(name, ops);
}

using dctest::Code;

class PamContextDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
    dc_.isolate(iso_);
    iso_.systemDirs()
        .bind("/etc/passwd", dir_.write("passwd", kPasswd))
        .file(torvic::OSTREL_CONF_PATH, Settings(""));
  }
  std::string Settings(const std::string& extra) const {
    return std::string("log: DEBUG\nlogger.destination: ") + kDcTestLog +
           "\nagent.domain: " + dc_.var("DC_DNS_DOMAIN") + "\nkrb5.keytab.name: " +
           dc_.keytab() + "\n" + kSettings + extra;
  }
  // Replaces the settings file and reads it again (inside the child).
  void Reload(const std::string& extra) const {
    std::ofstream(torvic::OSTREL_CONF_PATH) << Settings(extra);
    torvic::Props(false, true);
  }
  bool Run(const std::function<void()>& body) {
    return iso_.run([&] {
      ASSERT_NE(nullptr, dctest::StartAgent(dc_));
      try {
        body();
      } catch (...) {
        for (const std::string& l : DcTestLogLines()) std::cerr << l << "\n";
        throw;
      }
    });
  }
  int LogCount(const std::string& text) const {
    int n = 0;
    for (const std::string& l : DcTestLogLines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  harness::TestDc dc_;
  harness::TempDir dir_;
  harness::Isolated iso_;
};

TEST_F(PamContextDc, ResponsibilityOfPresentedNames) {
  EXPECT_TRUE(Run([&] {
    struct Case {
      std::string name;
      bool found;
      bool mapped;
      int code;
      const char* line;  // the context's reason in the log, or nullptr
    } cases[] = {
        {"alice", true, false, 0, "User is ours."},
        {"localjoe", true, true, 1, "User is mapped to an AD account"},
        {"localonly", false, false, 2, "User is not ours."},
        {"nosuchuser", false, false, 2, nullptr},
        {"lostjoe", false, true, -1, "User is mapped to a non-existent AD account"},
        {"ghostjoe", false, true, -1,
         "User is mapped to an AD account, but does not have a local unix account"},
        {"ali\nce", false, false, 2, nullptr},
        {std::string(600, 'a'), false, false, 2, nullptr},
    };
    for (const Case& c : cases) {
      TorvicContext ctx;
      EXPECT_EQ(c.found, ctx.getUser(c.name, torvic::COPS_DEFAULTS)) << c.name;
      EXPECT_EQ(c.mapped, ctx.isUserMapped()) << c.name;
      int before = c.line ? LogCount(c.line) : 0;
      EXPECT_EQ(c.code, ctx.userIsOurResponsibility()) << c.name;
      EXPECT_EQ(c.code, ctx.userIsOurResponsibility()) << c.name;  // kept
      if (c.line != nullptr) {
        EXPECT_EQ(before + 1, LogCount(c.line)) << c.name;
      }
    }
    EXPECT_EQ(1, LogCount("Invalid mapped user.  There is no legacy account 'ghostjoe'"));
    EXPECT_EQ(1, LogCount("Mapping user localjoe to alice"));
    // Control characters never reach a log line.
    EXPECT_EQ(0, LogCount("ali\nce"));
    // An empty name on a new context is the context's own: no look-up.
    TorvicContext empty;
    EXPECT_FALSE(empty.getUser("", torvic::COPS_DEFAULTS));
    EXPECT_EQ(2, empty.userIsOurResponsibility());
  }));
}

TEST_F(PamContextDc, AMappedUserIsTheDirectoryAccountWithTheLocalIdentity) {
  EXPECT_TRUE(Run([&] {
    const harness::DcAccount* alice = dc_.user("alice");
    TorvicContext mapped;
    ASSERT_TRUE(mapped.getUser("localjoe", torvic::COPS_DEFAULTS));
    EXPECT_EQ("alice", mapped.effectiveName());
    EXPECT_EQ("alice", mapped.getUserName());
    EXPECT_EQ("alice@EXAMPLE.TEST", mapped.getWinKrbName());
    int uid = -1, gid = -1;
    mapped.getUidGid(&uid, &gid);
    EXPECT_EQ(2001, uid);
    EXPECT_EQ(2001, gid);
    EXPECT_EQ("/home/localjoe", mapped.getHomeDir());

    TorvicContext ours;
    ASSERT_TRUE(ours.getUser("alice", torvic::COPS_DEFAULTS));
    ours.getUidGid(&uid, &gid);
    EXPECT_EQ(static_cast<int>(alice->uid), uid);
    EXPECT_EQ(static_cast<int>(alice->gid), gid);
    EXPECT_EQ(alice->home, ours.getHomeDir());
    EXPECT_EQ("alice@" + dc_.var("DC_DNS_DOMAIN"), ours.getUPN());
    EXPECT_TRUE(ours.isUserEnabled());
    EXPECT_TRUE(ours.isUserAccountEnabled());
    EXPECT_EQ(brulo::SYSRIGHTS_UNIX_LOGIN, ours.getUserPtr().getUInt(TORVIC_SYSRIGHTS, 0));

    // The held user answers again for its names; another spelling is a new
    // look-up.
    const void* held = ours.getUserPtr().impl().get();
    EXPECT_TRUE(ours.getUser("alice", torvic::COPS_DEFAULTS));
    EXPECT_EQ(held, ours.getUserPtr().impl().get());
    EXPECT_TRUE(ours.getUser("ALICE", torvic::COPS_DEFAULTS));
    EXPECT_NE(held, ours.getUserPtr().impl().get());

    TorvicContext local;
    EXPECT_FALSE(local.getUser("localonly", torvic::COPS_DEFAULTS));
    local.getUidGid(&uid, &gid);
    EXPECT_EQ(2002, uid);
    TorvicContext nobody;
    EXPECT_FALSE(nobody.getUser("nosuchuser", torvic::COPS_DEFAULTS));
    EXPECT_EQ(ENOENT, Code([&] { nobody.getUidGid(&uid, &gid); }));
    EXPECT_EQ(ENOENT, Code([&] { nobody.getHomeDir(); }));
  }));
}

TEST_F(PamContextDc, LocalAccountConflicts) {
  EXPECT_TRUE(Run([&] {
    struct Case {
      const char* name;
      std::string text;
    } cases[] = {
        {"bob", "Account with conflicting name (bob) exists locally"},
        {"alice", "Account with conflicting UID (10001) exists locally"},
        {"localjoe", ""},  // mapped
        {"localonly", ""},  // no directory user
        {"dora", ""},       // no local account
        {"mike", ""},       // the same name and uid: an implicit mapping
        {"eve", ""},        // the uid's account is mapped to eve
    };
    for (const Case& c : cases) {
      TorvicContext ctx;
      ctx.getUser(c.name, torvic::COPS_DEFAULTS);
      EXPECT_EQ(c.text, torvic::DetectLegacyConflict(&ctx)) << c.name;
    }
    EXPECT_EQ(1, LogCount("Checked for local account 'mike', UID=10004: exact match"));
    EXPECT_EQ(1, LogCount("Checked for local account 'evelocal', UID=10005: account is mapped"));
    Reload("pam.local.acct.conflict.name: The name %s is taken here\n"
           "pam.local.acct.conflict.uid: uid %5d\n");
    TorvicContext bob, alice;
    bob.getUser("bob", torvic::COPS_DEFAULTS);
    alice.getUser("alice", torvic::COPS_DEFAULTS);
    EXPECT_EQ("The name bob is taken here", torvic::DetectLegacyConflict(&bob));
    EXPECT_EQ("Account with conflicting UID (10001) exists locally",
              torvic::DetectLegacyConflict(&alice));
  }));
}

TEST_F(PamContextDc, AccountStateOfTheFixtureAccounts) {
  EXPECT_TRUE(Run([&] {
    struct Case {
      const char* name;
      bool enabled, expired, workstation, hours;
    } cases[] = {
        {"alice", true, false, true, false},   {"dora", false, false, true, false},
        {"eve", true, true, true, false},      {"wsother", true, false, false, false},
        {"wshere", true, false, true, false},  {"nohours", true, false, true, true},
    };
    for (const Case& c : cases) {
      TorvicContext ctx;
      ASSERT_TRUE(ctx.getUser(c.name, torvic::COPS_DEFAULTS)) << c.name;
      EXPECT_EQ(c.enabled, ctx.isUserAccountEnabled()) << c.name;
      EXPECT_EQ(c.expired, ctx.isAccountExpired()) << c.name;
      EXPECT_EQ(c.workstation, ctx.isWorkstationAllowed()) << c.name;
      EXPECT_EQ(c.hours, ADUser::logonHoursRestricted(ctx.getUserPtr())) << c.name;
      EXPECT_FALSE(ADUser::accountLockedOut(ctx.getUserPtr())) << c.name;
    }
  }));
}

TEST_F(PamContextDc, PasswordExpiryComesFromTheDirectory) {
  EXPECT_TRUE(Run([&] {
    ADObject alice = Find("alice");
    EXPECT_EQ(-1, alice.getInt64(AD_PWCHG_MAX, 0).toLongLong());
    EXPECT_EQ(-2, alice.getInt64(AD_PWCHG_MAX_DISPLAY, 0).toLongLong());
    ADObject mike = Find("mike");  // must change his password
    EXPECT_EQ(0, mike.getInt64(AD_PWCHG_MAX, 1).toLongLong());
    // Ten days after the password was set.
    ADObject aged = Find("agent10");
    long long set = aged.getInt64(AD_PWD_LAST_SET, 0).toLongLong();
    ASSERT_GT(set, 0);
    const long long tenDays = 10LL * 86400 * 10000000;
    EXPECT_EQ(set + tenDays, aged.getInt64(AD_PWCHG_MAX, 0).toLongLong());
    EXPECT_EQ(set + tenDays, aged.getInt64(AD_PWCHG_MAX_DISPLAY, 0).toLongLong());

    // A refresh reads the times again, also what the copy had lost.
    aged[AD_PWCHG_MAX] = 5;
    aged.erase(AD_PWCHG_MAX_DISPLAY);
    aged.erase(AD_PWD_LAST_SET);
    torvic::UserObjectHelper::GetObjectHelper()->refreshPwdTimes(aged);
    EXPECT_EQ(set, aged.getInt64(AD_PWD_LAST_SET, 0).toLongLong());
    EXPECT_EQ(set + tenDays, aged.getInt64(AD_PWCHG_MAX, 0).toLongLong());
    EXPECT_EQ(set + tenDays, aged.getInt64(AD_PWCHG_MAX_DISPLAY, 0).toLongLong());
  }));
}

TEST_F(PamContextDc, ThreeWrongPasswordsLockTheAccountOut) {
  EXPECT_TRUE(Run([&] {
    EXPECT_FALSE(ADUser::accountLockedOut(Find("locky")));
    KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
    for (int i = 0; i < 3; ++i) {
      KerberosCredentials creds(ctx);
      EXPECT_THROW(torvic::GetPasswordCredentials(ctx, "locky@" + dc_.realm(),
                                                  Shredder("Wrong-Pw.0000"), "", &creds),
                   KerberosException);
    }
    EXPECT_TRUE(ADUser::accountLockedOut(Find("locky")));
    // Alice has no lockout of her own.
    for (int i = 0; i < 3; ++i) {
      KerberosCredentials creds(ctx);
      EXPECT_THROW(torvic::GetPasswordCredentials(ctx, "alice@" + dc_.realm(),
                                                  Shredder("Wrong-Pw.0000"), "", &creds),
                   KerberosException);
    }
    EXPECT_FALSE(ADUser::accountLockedOut(Find("alice")));
  }));
}

TEST_F(PamContextDc, GroupListsAndGroupValidation) {
  EXPECT_TRUE(Run([&] {
    struct Case {
      const char* settings;
      bool alice, bob;
    } cases[] = {
        {"", true, true},
        {"pam.allow.groups: admins\n", true, false},
        {"pam.allow.groups: ADMINS, bigteam\n", true, false},
        {"pam.allow.groups: bigteam\npam.allow.users: bob\n", false, true},
        {"pam.deny.groups: unixusers\n", false, false},
        {"pam.deny.groups: admins\n", false, true},
        {"pam.allow.groups: unixusers\npam.deny.users: bob\n", true, false},
    };
    for (const Case& c : cases) {
      Reload(c.settings);
      EXPECT_EQ(c.alice, torvic::IsUserAllowed(Find("alice"))) << c.settings;
      EXPECT_EQ(c.bob, torvic::IsUserAllowed(Find("bob"))) << c.settings;
      TorvicContext ctx;
      EXPECT_EQ(c.alice ? 0 : 3, ctx.filterAllowedUsersGroups("alice")) << c.settings;
    }
    struct Group {
      const char* user;
      std::vector<std::string> groups;
      bool member;
    } groups[] = {
        {"alice", {"admins"}, true},
        {"alice", {"nosuch", "ADMINS"}, true},
        {"alice", {"bigteam"}, false},
        {"alice", {"unixusers@example.test"}, true},
        {"alice", {"UnixUsers@EXAMPLE.TEST"}, true},
        {"alice", {"unixusers@other.test"}, false},
        {"alice", {"bigteam@example.test"}, false},
        {"alice", {"EXAMPLE.test/Users/unixusers"}, true},
        {"alice", {"example.test/Users/bigteam"}, false},
        {"alice", {"example.test/unixusers"}, false},
        {"alice", {}, false},
        {"bob", {"admins"}, false},
        {"bob", {"unixusers"}, true},
        {"nosuchuser", {"admins"}, false},
    };
    for (const Group& g : groups) {
      EXPECT_EQ(g.member, ADUser::validateUserGroup(g.user, g.groups, torvic::GROUP_NAME_UNIX,
                                                    torvic::COPS_DEFAULTS))
          << g.user << " " << (g.groups.empty() ? "" : g.groups.front());
    }
  }));
}

TEST_F(PamContextDc, APasswordChangeKeepsTheNewTicketForTheUid) {
  const harness::DcAccount* user = dc_.user("pamchg");
  ASSERT_NE(nullptr, user);
  EXPECT_TRUE(Run([&] {
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent();
    const Shredder next("Pam-Chg.New-2468");
    KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
    {
      KerberosCredentials creds(ctx);
      EXPECT_EQ(BE_INVALID_PASSWORD, Code([&] {
                  agent->changeUserPassword("pamchg", next, Shredder("Not-The-Pw.1"), &creds);
                }));
      EXPECT_EQ(BE_INVALID_USER, Code([&] {
                  agent->changeUserPassword("nosuchuser", next, Shredder(user->password), &creds);
                }));
    }
    KerberosCredentials creds(ctx);
    ADObject changed = agent->changeUserPassword("pamchg", next, Shredder(user->password), &creds);
    ASSERT_FALSE(changed.isNull());
    EXPECT_EQ("pamchg", changed.getString(AD_USERNAME, ""));
    ASSERT_NE(nullptr, creds->client);
    EXPECT_EQ("pamchg@" + dc_.realm(), torvic::ClientName(ctx, &creds));

    agent->getCredentialStore().store(user->uid, ctx, &creds);
    KerberosCredentials kept(ctx);
    ASSERT_TRUE(agent->getCredentialStore().get(user->uid, ctx, &kept));
    EXPECT_EQ("pamchg@" + dc_.realm(), torvic::ClientName(ctx, &kept));
    agent->getCredentialStore().remove(user->uid);

    KerberosCredentials login(ctx);
    torvic::GetPasswordCredentials(ctx, "pamchg@" + dc_.realm(), next, "", &login);
    EXPECT_NE(nullptr, login->client);
  }));
}

TEST_F(PamContextDc, DomainOfASidAndItsBinding) {
  EXPECT_TRUE(Run([&] {
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent();
    const std::string domain = dc_.var("DC_DNS_DOMAIN");
    EXPECT_EQ(domain, agent->domainFromSID(Find("alice").sid()));
    EXPECT_EQ("", agent->domainFromSID(torvic::SID::fromMSString("S-1-5-21-1-2-3-1104")));
    EXPECT_EQ("", agent->domainFromSID(torvic::SID()));
    EXPECT_TRUE(agent->getBinding(domain).isConnected());
    EXPECT_FALSE(agent->getBinding("other.test").isConnected());
  }));
}

TEST_F(PamContextDc, ARenewalKeytabHoldsTheKeyOfThePassword) {
  const harness::DcAccount* alice = dc_.user("alice");
  EXPECT_TRUE(Run([&] {
    KerberosContextAutoPtr ctx(torvic::NewKerberosContext());
    WriteInfiniteRenewalUserKeytab(ctx, "alice", Shredder(alice->password));
    const std::string path = InfiniteRenewalUserKeytabPath("alice");
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    KerberosCredentials creds(ctx);
    torvic::GetKeytabCredentials(ctx, "alice@" + dc_.realm(), path, "", &creds);
    EXPECT_EQ("alice@" + dc_.realm(), torvic::ClientName(ctx, &creds));
    // A keytab written again replaces the old one; a wrong password's key
    // does not log in.
    WriteInfiniteRenewalUserKeytab(ctx, "alice", Shredder("Wrong-Pw.1"));
    KerberosCredentials refused(ctx);
    EXPECT_THROW(torvic::GetKeytabCredentials(ctx, "alice@" + dc_.realm(), path, "", &refused),
                 KerberosException);
    EXPECT_EQ(BE_IO_ERROR, Code([&] {
                WriteInfiniteRenewalUserKeytab(ctx, "../alice", Shredder(alice->password));
              }));
  }));
}

}  // namespace
