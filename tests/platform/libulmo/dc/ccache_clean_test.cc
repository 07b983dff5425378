// The clean-up of users' credential caches with real caches from the test
// domain controller (kinit of fixture users): only ended caches of the
// expected name and owner go; links, other kinds of files, other owners,
// shared or group-readable files and live caches stay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_ccache_clean.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/clock.h"

namespace {

using torvictest::RunTool;

const std::string kDir = "/var/ostrel/cc";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Copies `from` to `to` with owner and mode (the copy is a real cache).
void CopyAs(const std::string& from, const std::string& to, uid_t uid, mode_t mode) {
  ASSERT_EQ(0, RunTool({"cp", from, to}, ""));
  ASSERT_EQ(0, chown(to.c_str(), uid, 10000));
  ASSERT_EQ(0, chmod(to.c_str(), mode));
}

class CCacheCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
  }
  // Runs `body` isolated, with kDir made like /tmp (sticky, open to all)
  // and alice's real cache (kinit) at `kDir`/alice.src.
  void Run(const std::function<void(const std::string& src)>& body) {
    harness::Isolated iso;
    iso.systemDirs();
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      ASSERT_EQ(0, mkdir(kDir.c_str(), 01777));
      ASSERT_EQ(0, chmod(kDir.c_str(), 01777));
      std::string src = kDir + "/alice.src";
      ASSERT_EQ(0, RunTool({"kinit", "-c", "FILE:" + src, "alice@" + dc_.realm()},
                           dc_.user("alice")->password + "\n"));
      body(src);
    }));
  }
  // The users' caches by default under kDir.
  static void DefaultNameInDir() {
    torvic::Props().setProperty(torvic::PN::KRB5_CCACHE_FILE_NAME,
                                "FILE:" + kDir + "/krb5cc_%{uid}");
  }
  // A fresh TGT of the fixture user `name` from their password.
  void Login(krb5_context ctx, const std::string& name, krb5_creds* creds) {
    torvic::GetPasswordCredentials(ctx, name + "@" + dc_.realm(),
                                   Shredder(dc_.user(name)->password), "", creds);
  }
  harness::TestDc dc_;
};

TEST(CCacheTemplate, SplitsAndReadsUids) {
  struct Case {
    const char* templ;
    bool ok;
    const char* dir;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {"FILE:/tmp/krb5cc_%{uid}", true, "/tmp", "krb5cc_", ""},
      {"/var/cc/u%{uid}.cc", true, "/var/cc", "u", ".cc"},
      {"FILE:/krb5cc_%{uid}", true, "/", "krb5cc_", ""},
      {"FILE:/tmp/%{uid}/cc", false, "", "", ""},  // uid in the directory
      {"FILE:/tmp/krb5cc", false, "", "", ""},     // no uid
      {"FILE:/tmp/%{uid}_%{uid}", false, "", "", ""},
      {"KEYRING:persistent:%{uid}", false, "", "", ""},
      {"FILE:krb5cc_%{uid}", false, "", "", ""},  // no full path
  };
  for (const Case& c : cases) {
    std::string dir, prefix, suffix;
    ASSERT_EQ(c.ok, torvic::SplitUserCCacheTemplate(c.templ, &dir, &prefix, &suffix)) << c.templ;
    if (!c.ok) continue;
    EXPECT_EQ(dir, c.dir) << c.templ;
    EXPECT_EQ(prefix, c.prefix) << c.templ;
    EXPECT_EQ(suffix, c.suffix) << c.templ;
  }
  struct Name {
    const char* name;
    bool ok;
    uid_t uid;
  } names[] = {
      {"krb5cc_10001", true, 10001}, {"krb5cc_0", true, 0},          {"krb5cc_010001", false, 0},
      {"krb5cc_", false, 0},         {"krb5cc_1x", false, 0},        {"krb5cc_-1", false, 0},
      {"krb5cc_4294967295", false, 0}, {"krb5cc_99999999999", false, 0}, {"xkrb5cc_1", false, 0},
  };
  for (const Name& n : names) {
    uid_t uid = 12345;
    ASSERT_EQ(n.ok, torvic::UidFromCCacheFileName(n.name, "krb5cc_", "", &uid)) << n.name;
    if (n.ok) {
      EXPECT_EQ(uid, n.uid) << n.name;
    }
  }
  uid_t uid = 0;
  EXPECT_TRUE(torvic::UidFromCCacheFileName("u42.cc", "u", ".cc", &uid));
  EXPECT_EQ(uid, 42u);
  EXPECT_FALSE(torvic::UidFromCCacheFileName("u42.ccx", "u", ".cc", &uid));
}

TEST_F(CCacheCleanTest, OnlyEndedCachesOfTheNamedOwnerGo) {
  Run([&](const std::string& src) {
    KerberosContext ctx;
    const time_t later = time(nullptr) + 30 * 86400;  // every ticket has ended by then
    const std::string elsewhere = "/var/ostrel/target.cc";
    CopyAs(src, elsewhere, 10003, 0600);
    std::string d = kDir + "/";
    CopyAs(src, d + "krb5cc_10001", 10001, 0600);   // goes
    CopyAs(src, d + "krb5cc_10005", 10005, 0600);   // goes (the name's owner)
    CopyAs(src, d + "krb5cc_10002", 10001, 0600);   // another user's file under bob's name
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (d + "krb5cc_10003").c_str()));
    ASSERT_EQ(0, mkdir((d + "krb5cc_10004").c_str(), 0700));
    ASSERT_EQ(0, chown((d + "krb5cc_10004").c_str(), 10004, 10000));
    ASSERT_EQ(0, mkfifo((d + "krb5cc_10006").c_str(), 0600));
    ASSERT_EQ(0, chown((d + "krb5cc_10006").c_str(), 10006, 10000));
    CopyAs(src, d + "krb5cc_10007", 10007, 0644);   // readable by others
    CopyAs(src, d + "krb5cc_10008", 10008, 0600);
    ASSERT_EQ(0, link((d + "krb5cc_10008").c_str(), (d + "hardlink").c_str()));
    CopyAs(src, d + "krb5cc_010009", 10009, 0600);  // not the canonical name of 10009
    int fd = open((d + "krb5cc_10010").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "text\n", 5));
    close(fd);
    ASSERT_EQ(0, chown((d + "krb5cc_10010").c_str(), 10010, 10000));  // not a cache
    CopyAs(src, d + "krb5cc_10011_x", 10011, 0600);  // other suffix

    // Not yet ended: nothing goes.
    EXPECT_EQ(0, torvic::CleanEndedUserCCaches(ctx.get(), kDir, "krb5cc_", "", time(nullptr)));
    EXPECT_TRUE(Exists(d + "krb5cc_10001"));

    EXPECT_EQ(2, torvic::CleanEndedUserCCaches(ctx.get(), kDir, "krb5cc_", "", later));
    EXPECT_FALSE(Exists(d + "krb5cc_10001"));
    EXPECT_FALSE(Exists(d + "krb5cc_10005"));
    for (const char* kept : {"krb5cc_10002", "krb5cc_10003", "krb5cc_10004", "krb5cc_10006",
                             "krb5cc_10007", "krb5cc_10008", "hardlink", "krb5cc_010009",
                             "krb5cc_10010", "krb5cc_10011_x", "alice.src"}) {
      EXPECT_TRUE(Exists(d + kept)) << kept;
    }
    EXPECT_TRUE(Exists(elsewhere));  // a link is never followed
    struct stat st;
    ASSERT_EQ(0, lstat((d + "krb5cc_10003").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A missing directory removes nothing.
    EXPECT_EQ(0, torvic::CleanEndedUserCCaches(ctx.get(), "/var/ostrel/none", "krb5cc_", "",
                                               later));
  });
}

TEST_F(CCacheCleanTest, CleanCCachesTakesTheDefaultNameAndTheRememberedCaches) {
  Run([&](const std::string& src) {
    DefaultNameInDir();
    Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
    KerberosContext ctx;
    const harness::DcAccount* bob = dc_.user("bob");
    // Bob's login long ago, as an earlier run of the daemon left it (its
    // ticket's times moved back), and a live one of alice's.
    KerberosCredentials old(ctx.get());
    Login(ctx.get(), "bob", &old);
    krb5_timestamp past = static_cast<krb5_timestamp>(time(nullptr) - 3600);
    old->times.endtime = past;
    old->times.renew_till = past;
    std::string oldName = mgr->genUserDefaultCCache(ctx.get(), bob->uid);
    mgr->writeUserCCache(ctx.get(), oldName, &old, bob->uid, bob->gid);
    CopyAs(src, kDir + "/krb5cc_10001", 10001, 0600);
    // A deferred logout's cache under another name, remembered by the
    // library: it goes once ended, and a live one stays.
    std::string other = "FILE:/var/ostrel/session.cc";
    mgr->writeUserCCache(ctx.get(), other, &old, bob->uid, bob->gid);
    // An ended cache of bob's planted under alice's name stays (wrong owner).
    ASSERT_EQ(0, RunTool({"cp", "/var/ostrel/session.cc", kDir + "/krb5cc_10060"}, ""));
    ASSERT_EQ(0, chown((kDir + "/krb5cc_10060").c_str(), bob->uid, bob->gid));
    ASSERT_EQ(0, chmod((kDir + "/krb5cc_10060").c_str(), 0600));

    EXPECT_EQ(2, mgr->cleanCCaches());
    EXPECT_FALSE(Exists(kDir + "/krb5cc_" + std::to_string(bob->uid)));
    EXPECT_FALSE(Exists("/var/ostrel/session.cc"));
    EXPECT_TRUE(Exists(kDir + "/krb5cc_10001"));
    EXPECT_TRUE(Exists(kDir + "/krb5cc_10060"));
    EXPECT_EQ(0u, mgr->knownCaches().count(oldName));
    EXPECT_EQ(0u, mgr->knownCaches().count(other));
    EXPECT_EQ(0, mgr->cleanCCaches());
  });
}

TEST_F(CCacheCleanTest, ATicketWhoseEndTheClockPassedIsNeitherRenewedNorKept) {
  Run([&](const std::string&) {
    DefaultNameInDir();
    Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
    KerberosContext ctx;
    const harness::DcAccount* alice = dc_.user("alice");
    KerberosCredentials creds(ctx.get());
    Login(ctx.get(), "alice", &creds);
    ASSERT_GT(creds->times.renew_till, creds->times.endtime) << "TGT not renewable";
    const std::string path = kDir + "/krb5cc_" + std::to_string(alice->uid);
    mgr->writeUserCCache(ctx.get(), "FILE:" + path, &creds, alice->uid, alice->gid);
    // The host's time, stepped by the case past the ticket's renewal limit.
    std::atomic<time_t> ahead{0};
    zolt::SetClock([&] { return time(nullptr) + ahead.load(); });
    EXPECT_EQ(0, mgr->cleanCCaches());
    EXPECT_TRUE(Exists(path));
    ahead = static_cast<time_t>(creds->times.renew_till) - time(nullptr) + 1;
    EXPECT_EQ(0, renewKrb5Credentials(nullptr, "", ctx.get(), ""));
    EXPECT_EQ(1, mgr->cleanCCaches());
    EXPECT_FALSE(Exists(path));
    zolt::SetClock(nullptr);
  });
}

TEST_F(CCacheCleanTest, RenewalNeverReadsOrWritesALinkSwappedInForACache) {
  Run([&](const std::string& src) {
    Krb5CredentialsCache* mgr = Krb5CredentialsCache::GetCCache();
    KerberosContext ctx;
    const harness::DcAccount* alice = dc_.user("alice");
    KerberosCredentials creds(ctx.get());
    Login(ctx.get(), "alice", &creds);
    const std::string mine = kDir + "/krb5cc_10001", other = kDir + "/krb5cc_10002";
    mgr->writeUserCCache(ctx.get(), "FILE:" + mine, &creds, alice->uid, alice->gid);
    // Bob's cache, and alice's name turned into a link to it and then into
    // bob's file itself (another owner).
    CopyAs(src, other, 10002, 0600);
    std::string before;
    ASSERT_EQ(0, RunTool({"sha256sum", other}, "", &before));
    ASSERT_EQ(0, unlink(mine.c_str()));
    ASSERT_EQ(0, symlink(other.c_str(), mine.c_str()));
    sleep(1);
    EXPECT_EQ(0, renewKrb5Credentials(nullptr, "", ctx.get(), ""));
    struct stat st;
    ASSERT_EQ(0, lstat(mine.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, unlink(mine.c_str()));
    ASSERT_EQ(0, RunTool({"cp", "-p", other, mine}, ""));
    EXPECT_EQ(0, renewKrb5Credentials(nullptr, "", ctx.get(), ""));
    ASSERT_EQ(0, lstat(mine.c_str(), &st));
    EXPECT_EQ(st.st_uid, 10002u);
    std::string after;
    ASSERT_EQ(0, RunTool({"sha256sum", other}, "", &after));
    EXPECT_EQ(before, after);

    // Her own cache back in place is renewed.
    mgr->writeUserCCache(ctx.get(), "FILE:" + mine, &creds, alice->uid, alice->gid);
    sleep(1);
    EXPECT_EQ(1, renewKrb5Credentials(nullptr, "", ctx.get(), ""));
    ASSERT_EQ(0, lstat(mine.c_str(), &st));
    EXPECT_EQ(st.st_uid, alice->uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

}  // namespace
