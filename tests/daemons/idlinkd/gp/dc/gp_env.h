// Cases against the test DC's gp fixture: what the fixture left in the run
// directory (gp.env), the SYSVOL fetch helper of the build tree, and a
// fixture computer logged in with its keytab.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_GP_DC_GP_ENV_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_GP_DC_GP_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"

namespace gptest {

inline const std::string kHelper =
    std::string(OSTREL_BINARY_DIR) + "/daemons/idlinkd/gp/gpfetch/gpfetch";
// The machine's applied-policy tree, and the recording mapper driver with
// the file it writes its arguments to.
inline const char kMachine[] = "/var/ostrel/reg/machine/";
inline const char kDriver[] = "/var/ostrel/mappers/runmappers";
inline const char kDriverLog[] = "/var/ostrel/mappers.log";

// The file's bytes; empty when it cannot be read.
inline std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// KEY='value' lines of gp.env; empty when the fixture did not run.
inline std::map<std::string, std::string> ReadGpEnv(const std::string& runDir) {
  std::map<std::string, std::string> vars;
  std::ifstream in(runDir + "/gp.env");
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find("='");
    if (eq != std::string::npos && line.size() > eq + 2)
      vars[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
  }
  return vars;
}

class GpDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
    gp_ = ReadGpEnv(dc_.runDir());
    ASSERT_FALSE(gp_["GP_SUB_GUID"].empty()) << "no gp.env: the gp fixture did not run";
  }
  harness::TestDc dc_;
  std::map<std::string, std::string> gp_;
};

// In a namespace that reaches the DC: the fixture computer's ticket in the
// FILE cache `cache` (for the helper, another process) and a connection
// bound with its keytab. Throws std::runtime_error when kinit fails.
struct ComputerLogin {
  ComputerLogin(const harness::TestDc& dc, const std::string& computer, const std::string& cache)
      : upper(Upper(computer)), principal(upper + "$@" + dc.realm()),
        keytab(dc.runDir() + "/" + computer + ".keytab"),
        kinit(system(("kinit -k -t " + harness::ShellQuote(keytab) + " -c " + harness::ShellQuote(cache) + " " +
                      harness::ShellQuote(principal))
                         .c_str())),
        creds(keytab, principal),
        conn(HostPort(dc.host(), torvic::LdapConnection::kDefaultPort), torvic::LdapTimeouts()) {
    if (kinit != 0) throw std::runtime_error("kinit as " + principal + " failed");
    conn.bind(creds.get());
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::string upper, principal, keytab;
  int kinit;
  torvic::MachineCredentials creds;
  torvic::LdapConnection conn;
};

}  // namespace gptest

#endif
