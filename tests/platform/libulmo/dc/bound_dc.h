// Cases against the test domain controller over an LdapConnection bound as
// the fixture computer "modhost", whose keytab each case writes for itself.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_DC_BOUND_DC_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_DC_BOUND_DC_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"

namespace torvictest {

class BoundDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }
  // Runs `body` in a namespace that reaches the DC, with a connection bound
  // as the machine.
  void Bound(const std::function<void(torvic::LdapConnection&)>& body) {
    static const char kKeytab[] = "/var/ostrel/modhost.keytab";
    harness::Isolated iso;
    iso.systemDirs();
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      ASSERT_TRUE(dc_.writeComputerKeytab("modhost", kKeytab));
      torvic::MachineCredentials creds(kKeytab, "MODHOST$@" + dc_.realm());
      torvic::LdapConnection conn(HostPort(dc_.host(), torvic::LdapConnection::kDefaultPort),
                                  torvic::LdapTimeouts());
      conn.bind(creds.get());
      body(conn);
    }));
  }
  harness::TestDc dc_;
};

}  // namespace torvictest

#endif
