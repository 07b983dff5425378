#include "platform/libmirx/kerberos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/torvic_exception.h"
#include "platform/libmirx/props.h"

extern "C" void __real_free(void* p);

namespace {

// Watches one buffer handed to free(): were its bytes zero at that moment?
struct FreeWatch {
  const void* ptr = nullptr;
  size_t len = 0;
  bool freed = false;
  bool zeroed = false;
} g_free_watch;

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

std::string Unparse(krb5_context ctx, krb5_const_principal p) {
  char* name = nullptr;
  if (krb5_unparse_name(ctx, p, &name) != 0) return "";
  std::string s(name);
  krb5_free_unparsed_name(ctx, name);
  return s;
}

// A running KDC and a FILE cache that kinit filled for the user.
class WithTicket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kdc_.ok()) << kdc_.log();
    cache_ = kdc_.dir().sub("cc");
    ASSERT_TRUE(kdc_.kinit(cache_)) << kdc_.log();
  }
  torvictest::TestKdc kdc_;
  std::string cache_;
};

TEST_F(WithTicket, HoldersListTheCache) {
  const std::string& cache = cache_;
  KerberosContext context;
  krb5_context ctx = context.get();
  ASSERT_NE(nullptr, ctx);
  KerberosCCache cc(ctx);
  ASSERT_EQ(0, krb5_cc_resolve(ctx, ("FILE:" + cache).c_str(), &cc));
  cc.okToFree();

  KerberosPrincipal client(ctx);
  ASSERT_EQ(0, krb5_cc_get_principal(ctx, cc, &client));
  client.okToFree(true);
  EXPECT_EQ("alice@EXAMPLE.TEST", Unparse(ctx, client));

  std::set<std::string> servers;
  krb5_ticket* kept = nullptr;
  {
    KerberosCCacheCursor cursor(ctx, cc);
    for (;;) {
      KerberosCredentials creds(ctx);
      krb5_error_code rc = cursor.getNextCreds(&creds);
      if (rc != 0) {
        EXPECT_EQ(KRB5_CC_END, rc);
        break;
      }
      std::string server = Unparse(ctx, creds->server);
      servers.insert(server);
      if (server == "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST" && kept == nullptr) {
        // Without okToFree the holder leaves the ticket alone ...
        {
          KerberosTicket t(ctx);
          ASSERT_EQ(0, krb5_decode_ticket(&creds->ticket, &t));
          kept = t;
        }
        // ... and with it, frees it (a leak or double free shows under ASan).
        KerberosTicket owned(ctx);
        ASSERT_EQ(0, krb5_decode_ticket(&creds->ticket, &owned));
        owned.okToFree();
      }
    }
  }
  EXPECT_EQ(1u, servers.count("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"));
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST", Unparse(ctx, kept->server));
  krb5_free_ticket(ctx, kept);
}

TEST(KerberosHolders, CurrentKdcIsTheOneThatAnswered) {
  torvictest::TestKdc kdc;
  ASSERT_TRUE(kdc.ok()) << kdc.log();
  KerberosContext context;
  EXPECT_EQ("", context.getCurrentKDC());
  krb5_context ctx = context.get();
  KerberosPrincipal me(ctx);
  ASSERT_EQ(0, krb5_parse_name(ctx, "alice@EXAMPLE.TEST", &me));
  me.okToFree(true);
  KerberosCredentials creds(ctx);
  ASSERT_EQ(0, krb5_get_init_creds_password(ctx, &creds, me, torvictest::TestKdc::kPassword,
                                            nullptr, nullptr, 0, nullptr, nullptr));
  std::string kdcName = context.getCurrentKDC();
  EXPECT_TRUE(kdcName == "localhost" || kdcName == "127.0.0.1") << kdcName;
}

TEST_F(WithTicket, CacheHolderClosesDestroysOrLeavesOpen) {
  const std::string& cache = cache_;
  KerberosContext context;
  krb5_context ctx = context.get();
  krb5_ccache raw = nullptr;
  {
    KerberosCCache left(ctx);
    ASSERT_EQ(0, krb5_cc_resolve(ctx, ("FILE:" + cache).c_str(), &left));
    raw = left;
  }
  // Neither flag: the handle stayed open for its owner (closing it twice
  // would show under ASan), and the cache is still there.
  EXPECT_EQ(0, krb5_cc_close(ctx, raw));
  EXPECT_TRUE(Exists(cache));
  {
    KerberosCCache gone(ctx);
    ASSERT_EQ(0, krb5_cc_resolve(ctx, ("FILE:" + cache).c_str(), &gone));
    gone.okToFree();
    gone.okToDestroy();
  }
  EXPECT_FALSE(Exists(cache));
}

TEST(KerberosHolders, CursorOnMissingCacheThrows) {
  harness::TempDir dir;
  std::string conf = dir.write("krb5.conf", "[libdefaults]\n default_realm = EXAMPLE.TEST\n");
  setenv("KRB5_CONFIG", conf.c_str(), 1);
  KerberosContext context;
  krb5_context ctx = context.get();
  KerberosCCache cc(ctx);
  ASSERT_EQ(0, krb5_cc_resolve(ctx, ("FILE:" + dir.sub("none")).c_str(), &cc));
  cc.okToFree();
  try {
    KerberosCCacheCursor cursor(ctx, cc);
    FAIL() << "no exception";
  } catch (const KerberosException& e) {
    EXPECT_NE(0, e.rc());
    EXPECT_STREQ("KerberosException", e.className());
    EXPECT_EQ(0u, std::string(e.what()).find("Scanning Credentials Cache: ")) << e.what();
  }
  unsetenv("KRB5_CONFIG");
}

// A configuration the library cannot parse is moved to ".bad" (replacing an
// older one), the line is logged, and the context still comes up. The file
// to move is the one the settings name.
TEST(KerberosContext, BrokenConfigurationIsMovedAsideAndLogged) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  const std::string conf = dir.write("krb5.conf", "[libdefaults\n default_realm = EXAMPLE.TEST\n");
  dir.write("krb5.conf.bad", "old\n");
  harness::Isolated iso;
  iso.systemDirs().file("/etc/ostrel/ostrel.conf",
                        "log=DEBUG\nlogger.destination=/var/ostrel/krb.log\n"
                        "logger.file.flush.frequency=1\nkrb5.conffile.name=" + conf + "\n",
                        0644);
  EXPECT_TRUE(iso.run([&conf] {
    torvic::Props(false, true);  // this process may have read the settings before
    EXPECT_EQ(conf, CurrentKerberosContextSettings().confFileName);
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    KerberosContext context;
    EXPECT_NE(nullptr, context.get());
    EXPECT_FALSE(Exists(conf));
    EXPECT_EQ("[libdefaults\n default_realm = EXAMPLE.TEST\n", harness::ReadFile(conf + ".bad"));
    std::string log = harness::ReadFile("/var/ostrel/krb.log");
    EXPECT_NE(std::string::npos,
              log.find("INFO  base.kerberos.wrap Kerberos config file format error, reinit "
                       "kerberos context using empty profile."))
        << log;
    // The next context finds no file and starts from an empty profile quietly.
    KerberosContext again;
    EXPECT_NE(nullptr, again.get());
  }));
}

// One that cannot be moved aside (a mount point) would be read by every
// later context: the format error is thrown and the file stays.
TEST(KerberosContext, BrokenConfigurationThatCannotBeMovedFailsTheContext) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  const std::string conf = dir.write("krb5.conf", "[libdefaults\n default_realm = EXAMPLE.TEST\n");
  harness::Isolated iso;
  iso.systemDirs().file("/etc/ostrel/ostrel.conf", "krb5.conffile.name=/etc/krb5.conf\n", 0644);
  iso.bind("/etc/krb5.conf", conf);
  EXPECT_TRUE(iso.run([] {
    torvic::Props(false, true);
    unsetenv("KRB5_CONFIG");
    try {
      KerberosContext context;
      ADD_FAILURE() << "a context from an unparsable file";
    } catch (const KerberosException& e) {
      EXPECT_EQ(e.rc(), KRB5_CONFIG_BADFORMAT) << e.what();
    }
    EXPECT_TRUE(Exists("/etc/krb5.conf"));
    EXPECT_FALSE(Exists("/etc/krb5.conf.bad"));
  }));
}

TEST(KerberosContext, ParsableConfigurationIsLeftInPlace) {
  harness::TempDir dir;
  std::string conf = dir.write("krb5.conf", "[libdefaults]\n default_realm = EXAMPLE.TEST\n");
  setenv("KRB5_CONFIG", conf.c_str(), 1);
  {
    KerberosContext context;
    char* realm = nullptr;
    ASSERT_EQ(0, krb5_get_default_realm(context.get(), &realm));
    EXPECT_STREQ("EXAMPLE.TEST", realm);
    krb5_free_default_realm(context.get(), realm);
  }
  EXPECT_TRUE(Exists(conf));
  EXPECT_FALSE(Exists(conf + ".bad"));
  unsetenv("KRB5_CONFIG");
}

// The settings name the file to move; a parsable file named there is not the
// culprit and stays.
TEST(KerberosContext, OnlyTheUnparsableFileIsMoved) {
  harness::TempDir dir;
  std::string bad = dir.write("bad.conf", "default_realm = X\n");
  std::string good = dir.write("good.conf", "[libdefaults]\n");
  setenv("KRB5_CONFIG", bad.c_str(), 1);
  SetKerberosContextSettingsSource([good] {
    KerberosContextSettings s;
    s.confFileName = good;
    return s;
  });
  {
    KerberosContext context;
    EXPECT_NE(nullptr, context.get());
  }
  SetKerberosContextSettingsSource(nullptr);
  EXPECT_TRUE(Exists(good));
  EXPECT_FALSE(Exists(good + ".bad"));
  EXPECT_TRUE(Exists(bad));
  unsetenv("KRB5_CONFIG");
  EXPECT_EQ("/etc/krb5.conf", DefaultKrb5ConfFile());
  setenv("KRB5_CONFIG", "/a/one.conf:/b/two.conf", 1);
  EXPECT_EQ("/a/one.conf", DefaultKrb5ConfFile());
  unsetenv("KRB5_CONFIG");
}

TEST(KerberosData, WipesOwnedDataOnlyWhenAsked) {
  for (bool wipe : {true, false}) {
    g_free_watch = FreeWatch();
    {
      KerberosData d(wipe);
      krb5_data* raw = &d;
      raw->data = static_cast<char*>(malloc(8));
      memcpy(raw->data, "secret!!", 8);
      raw->length = 8;
      g_free_watch.ptr = raw->data;
      g_free_watch.len = 8;
    }
    EXPECT_TRUE(g_free_watch.freed) << wipe;
    EXPECT_EQ(wipe, g_free_watch.zeroed) << wipe;
  }
  char mine[4] = {'a', 'b', 'c', 'd'};
  g_free_watch = FreeWatch();
  g_free_watch.ptr = mine;
  {
    KerberosData d(true);
    d.borrow(mine, 4);
    EXPECT_FALSE(d.owned());
    d.free_kdata();
    EXPECT_EQ(nullptr, d.get().data);
    EXPECT_EQ(0u, d.get().length);
  }
  EXPECT_FALSE(g_free_watch.freed);
  EXPECT_EQ('a', mine[0]);
}

}  // namespace

extern "C" void __wrap_free(void* p) {
  if (p != nullptr && p == g_free_watch.ptr) {
    g_free_watch.freed = true;
    g_free_watch.zeroed = true;
    for (size_t i = 0; i < g_free_watch.len; ++i)
      if (static_cast<const char*>(p)[i] != 0) g_free_watch.zeroed = false;
  }
  __real_free(p);
}
