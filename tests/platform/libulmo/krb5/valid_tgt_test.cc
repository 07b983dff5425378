// A credential cache holds a usable ticket-granting ticket until its end time.
#include "platform/libulmo/krb5/valid_tgt.h"

#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <string.h>

#include "zolt/clock.h"

namespace {

constexpr time_t kEnd = 2000000000;

// A memory cache of alice holding one ticket for `server`, ending at kEnd.
void MakeCache(const std::string& name, const char* server) {
  krb5_context ctx;
  ASSERT_EQ(0, krb5_init_context(&ctx));
  krb5_ccache cc;
  ASSERT_EQ(0, krb5_cc_resolve(ctx, name.c_str(), &cc));
  krb5_creds creds;
  memset(&creds, 0, sizeof creds);
  ASSERT_EQ(0, krb5_parse_name(ctx, "alice@EXAMPLE.TEST", &creds.client));
  ASSERT_EQ(0, krb5_parse_name(ctx, server, &creds.server));
  ASSERT_EQ(0, krb5_cc_initialize(ctx, cc, creds.client));
  creds.times.starttime = kEnd - 36000;
  creds.times.endtime = kEnd;
  ASSERT_EQ(0, krb5_cc_store_cred(ctx, cc, &creds));
  krb5_free_cred_contents(ctx, &creds);
  krb5_cc_close(ctx, cc);
  krb5_free_context(ctx);
}

TEST(ValidTgt, UntilTheTicketEnds) {
  MakeCache("MEMORY:valid-tgt", "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST");
  MakeCache("MEMORY:service-only", "host/dc1.example.test@EXAMPLE.TEST");
  struct Case {
    std::string name;
    time_t now;
    bool valid;
  } cases[] = {
      {"MEMORY:valid-tgt", kEnd - 1, true},
      {"MEMORY:valid-tgt", kEnd, false},
      {"MEMORY:valid-tgt", kEnd + 3600, false},
      {"MEMORY:service-only", kEnd - 1, false},
      {"MEMORY:never-made", kEnd - 1, false},
      {"FILE:/nonexistent/krb5cc", kEnd - 1, false},
      {"", kEnd - 1, false},
  };
  for (const Case& c : cases) {
    const time_t now = c.now;
    zolt::SetClock([now] { return now; });
    EXPECT_EQ(c.valid, torvic::validTgt(c.name)) << c.name << " at " << c.now;
  }
  zolt::SetClock(nullptr);
}

}  // namespace
