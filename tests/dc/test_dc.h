// The test domain controller as seen from a gtest case.
//
// ctest starts the DC once per run (fixture "dc": give the test the property
// FIXTURES_REQUIRED dc). Its run directory holds what clients need; TestDc
// reads it, and the fixture accounts from tests/dc/fixtures.conf:
//
//   harness::TestDc dc;
//   TEST_DC_OR_SKIP(dc);                 // skips, or fails under CI=true
//   harness::Isolated iso;
//   dc.isolate(iso);                     // /etc/hosts, /etc/krb5.conf, /etc/resolv.conf
//   iso.run([&] { ... dc.user("alice")->password ... });
//
// The run directory is $OSTREL_DC_RUN_DIR, else the build tree's own under
// /var/lib/ostrel-test-dc (named in the build tree's file "dc-run-dir").
#ifndef OSTREL_TESTS_DC_TEST_DC_H
#define OSTREL_TESTS_DC_TEST_DC_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/isolated.h"

namespace harness {

struct DcAccount {
  std::string name;
  std::string password;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string shell;
  std::string home;
  std::set<std::string> flags;  // "disabled", "mustchange", "expired"
};

struct DcGroup {
  std::string name;
  unsigned gid = 0;
  std::vector<std::string> members;
};

// An entry of a zone's NIS map; a spare one is a removed entry.
struct DcNisEntry {
  std::string map;
  std::string key;
  std::string record;
  bool spare = false;
};

struct DcComputer {
  std::string name;
  std::string password;
  // Services with a name SERVICE/<name>.example.test of their own.
  std::vector<std::string> services;
  // The unit it is in ("gp/gpsub"), empty for CN=Computers.
  std::string ou;
};

// A computer name no earlier run used: `prefix` and random hexadecimal
// digits, `length` characters in all.
std::string FreshComputerName(const std::string& prefix, size_t length = 10);

class TestDc {
 public:
  // Reads the run directory of a running DC; false with the reason when the
  // DC is not running (it could not start, or the test lacks the fixture).
  bool load(std::string* why);

  // A variable of the run directory's dc.env ("" when absent), for example
  // "DC_REALM", "DC_HOST", "DC_BASE_DN", "DC_KEYTAB", "DC_MACHINE_PRINCIPAL".
  std::string var(const std::string& key) const;
  const std::string& runDir() const { return runDir_; }
  std::string realm() const { return var("DC_REALM"); }
  std::string host() const { return var("DC_HOST"); }
  std::string baseDn() const { return var("DC_BASE_DN"); }
  std::string krb5Conf() const { return var("DC_KRB5_CONF"); }
  std::string keytab() const { return var("DC_KEYTAB"); }
  std::string machinePrincipal() const { return var("DC_MACHINE_PRINCIPAL"); }

  // Fixture accounts; nullptr for an unknown name.
  const DcAccount* user(const std::string& name) const;
  const std::vector<DcAccount>& users() const { return users_; }
  const std::vector<DcGroup>& groups() const { return groups_; }
  const DcGroup* group(const std::string& name) const;
  const DcComputer* computer(const std::string& name) const;
  // The organisational units ("gp", "gp/gpsub"), parents first.
  const std::vector<std::string>& ous() const { return ous_; }
  const std::string& adminPassword() const { return admin_; }
  // The zones' names and their NIS map entries, in the file's order (the
  // first zone's GUID and DN: var("DC_ZONE_GUID"), var("DC_ZONE_DN")).
  const std::vector<std::string>& zones() const { return zones_; }
  const std::vector<DcNisEntry>& nisEntries() const { return nisEntries_; }

  // Binds the DC's hosts, krb5.conf and resolv.conf over the system's, and
  // covers Samba's client state directories with tmpfs.
  Isolated& isolate(Isolated& iso) const;

  // The same with copies instead of binds, in a private overlay over /etc:
  // a program may rename or replace them (a join moves krb5.conf aside).
  // `hostsExtra` lines are appended to the hosts file.
  Isolated& isolateEtc(Isolated& iso, const std::string& hostsExtra = "") const;

  // Exports the dc.env variables (KRB5_CONFIG, LDAPCONF, DC_*) into this
  // process's environment, for code under test run in this process.
  void exportEnv() const;

  // Writes the AES keys of the fixture computer `name` (from its password,
  // with the salt of its host service name) to the keytab `path`, mode 0600.
  // Runs ktutil; call it after exportEnv() in the isolated namespace.
  bool writeComputerKeytab(const std::string& name, const std::string& path) const;

  static std::string defaultRunDir();
  // True under CI=true: a DC that cannot start fails the tests.
  static bool underCi();

 private:
  bool readFixtures(const std::string& path, std::string* why);

  std::string runDir_;
  std::map<std::string, std::string> vars_;
  std::string admin_;
  std::vector<DcAccount> users_;
  std::vector<DcGroup> groups_;
  std::vector<DcComputer> computers_;
  std::vector<std::string> ous_;
  std::vector<std::string> zones_;
  std::vector<DcNisEntry> nisEntries_;
};

}  // namespace harness

#define TEST_DC_OR_SKIP(dc)                                                   \
  do {                                                                        \
    std::string why_;                                                         \
    if (!(dc).load(&why_)) {                                                  \
      if (::harness::TestDc::underCi())                                       \
        FAIL() << "test domain controller unavailable: " << why_;             \
      GTEST_SKIP() << "test domain controller unavailable: " << why_;         \
    }                                                                         \
  } while (0)

#endif
