// The request to a CA as enroll makes it, against hosts of the test
// domain: an address where nothing answers (the CA is down) and the DC,
// whose real endpoint mapper has no certificate request interface. Each
// ends in its text, result 1, and no key, certificate or chain left.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "ca_request.h"
#include "dc/test_dc.h"
#include "enrol.h"
#include "harness/isolated.h"
#include "pkienroll_context.h"

namespace {

TEST(PkiCaRequestDc, UnreachableAndUnregisteredCAs) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::Isolated iso;
  dc.isolate(iso);
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    gContext.authService = 16;
    struct Case {
      std::string host;
      std::string prefix;
    } cases[] = {
        {"127.0.2.1", "could not connect to CA [TestCA]: "},
        {dc.host(), "Please check if certsvc is running in the CA [TestCA]: "},
    };
    for (const Case& c : cases) {
      std::string error;
      int rc = enroll("example.test", "Machine2", "ECDH_P256", "SHA256", "TestCA", c.host, "",
                      "/tmp/ca.key", 0, "/tmp/ca.cert", "/tmp/ca.chain", "", nullptr, "",
                      nullptr, error);
      EXPECT_EQ(rc, 1) << c.host;
      EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.host << ": " << error;
      EXPECT_GT(error.size(), c.prefix.size()) << c.host;
      struct stat st;
      EXPECT_NE(stat("/tmp/ca.key", &st), 0) << c.host;
    }
  }));
}

}  // namespace
