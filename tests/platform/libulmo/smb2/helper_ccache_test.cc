// The cache a load hands to the SYSVOL helper: an in-memory cache becomes a
// private file copy for the load's life; a file cache is handed on as it is.
#include "platform/libulmo/smb2/helper_ccache.h"

#include <gtest/gtest.h>
#include <krb5.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "harness/isolated.h"
#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_exception.h"

namespace {

// A memory cache of `client` holding one credential for krbtgt.
std::string MemoryCache(krb5_context ctx, const char* client, krb5_ccache* out) {
  EXPECT_EQ(0, krb5_cc_new_unique(ctx, "MEMORY", nullptr, out));
  krb5_principal me = nullptr, tgs = nullptr;
  EXPECT_EQ(0, krb5_parse_name(ctx, client, &me));
  EXPECT_EQ(0, krb5_parse_name(ctx, "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST", &tgs));
  EXPECT_EQ(0, krb5_cc_initialize(ctx, *out, me));
  krb5_creds creds;
  memset(&creds, 0, sizeof creds);
  creds.client = me;
  creds.server = tgs;
  char ticket[] = "not a real ticket";
  creds.ticket.data = ticket;
  creds.ticket.length = sizeof ticket - 1;
  creds.times.endtime = 2000000000;
  EXPECT_EQ(0, krb5_cc_store_cred(ctx, *out, &creds));
  krb5_free_principal(ctx, me);
  krb5_free_principal(ctx, tgs);
  return std::string("MEMORY:") + krb5_cc_get_name(ctx, *out);
}

TEST(HelperCCache, MemoryCacheIsCopiedToAPrivateFileForTheLoad) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    KerberosContext ctx;
    krb5_ccache mem = nullptr;
    const std::string name = MemoryCache(ctx.get(), "GPHOST$@EXAMPLE.TEST", &mem);
    std::string file, dir;
    {
      torvic::HelperCCache copy(name);
      ASSERT_EQ(0u, copy.name().find("FILE:")) << copy.name();
      file = copy.name().substr(5);
      dir = file.substr(0, file.rfind('/'));
      struct stat st;
      ASSERT_EQ(0, stat(dir.c_str(), &st));
      EXPECT_EQ(0700u, st.st_mode & 07777);
      ASSERT_EQ(0, lstat(file.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0u, st.st_mode & 077);
      krb5_ccache cc = nullptr;
      ASSERT_EQ(0, krb5_cc_resolve(ctx.get(), copy.name().c_str(), &cc));
      krb5_principal client = nullptr;
      ASSERT_EQ(0, krb5_cc_get_principal(ctx.get(), cc, &client));
      char* text = nullptr;
      krb5_unparse_name(ctx.get(), client, &text);
      EXPECT_STREQ("GPHOST$@EXAMPLE.TEST", text);
      krb5_free_unparsed_name(ctx.get(), text);
      krb5_free_principal(ctx.get(), client);
      krb5_cc_cursor cursor;
      krb5_creds creds;
      int n = 0;
      ASSERT_EQ(0, krb5_cc_start_seq_get(ctx.get(), cc, &cursor));
      while (krb5_cc_next_cred(ctx.get(), cc, &cursor, &creds) == 0) {
        n += std::string(creds.ticket.data, creds.ticket.length) == "not a real ticket";
        krb5_free_cred_contents(ctx.get(), &creds);
      }
      krb5_cc_end_seq_get(ctx.get(), cc, &cursor);
      krb5_cc_close(ctx.get(), cc);
      EXPECT_EQ(1, n);
    }
    struct stat st;
    EXPECT_NE(0, lstat(file.c_str(), &st));
    EXPECT_NE(0, lstat(dir.c_str(), &st));
    krb5_cc_destroy(ctx.get(), mem);
  }));
}

TEST(HelperCCache, OtherCachesAreHandedOnAndEmptyMemoryCachesRefused) {
  EXPECT_EQ("FILE:/tmp/krb5cc_0", torvic::HelperCCache("FILE:/tmp/krb5cc_0").name());
  EXPECT_EQ("KCM:0", torvic::HelperCCache("KCM:0").name());
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    // A memory cache that was never initialised has no client.
    EXPECT_THROW(torvic::HelperCCache("MEMORY:gp-none"), KerberosException);
  }));
}

}  // namespace
