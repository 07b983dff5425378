// The domain prefix check after a zone-free join asks the daemon through
// the client API library for its map of trusted domains to id prefixes:
// the test DC (no trusts) gives no conflict; without the library, or with --force, the
// check says so or stays silent, and the join succeeds either way.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/directory/hostenlist/dc/hostenlist_dc_fixture.h"

namespace {

using namespace hostenlisttest;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(HostenlistDc, DomainPrefixCheckAfterAZoneFreeJoin) {
  const std::string quil = Slurp(OSTREL_BINARY_DIR "/platform/libquil.so");
  ASSERT_FALSE(quil.empty());
  struct Case {
    const char* what;
    bool library;
    std::vector<std::string> args;
    bool loads;     // "Loading domains and trusts information" on standard output
    bool noDaemon;  // "Could not communicate with idlinkd."
  } cases[] = {
      {"the test DC: no conflict", true, {"-i"}, true, false},
      {"no client library", false, {"-i"}, false, true},
      {"--force skips the check", true, {"-i", "-f"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsFreshHost(
        [&] {
          std::vector<std::string> args = c.args;
          args.insert(args.end(), {"-w", domain()});
          programrun::Result r = Join(args);
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_EQ(r.out.find("Loading domains and trusts information\n") != std::string::npos, c.loads) << r.out;
          EXPECT_EQ(r.err.find("Could not communicate with idlinkd.") != std::string::npos, c.noDaemon) << r.err;
          EXPECT_EQ(r.err.find("Could not get the domain prefix map"), std::string::npos) << r.err;
          EXPECT_EQ(r.err.find("A domain prefix conflict is found."), std::string::npos) << r.err;
        },
        [&](harness::Isolated& iso) {
          if (c.library) iso.file("/usr/share/ostrel/lib/libquil.so", quil, 0755);
        });
  }
}

// The map of a stand-in library: domains the test DC cannot give.
TEST_F(HostenlistDc, DomainPrefixConflictsAreReported) {
  const std::string stub = Slurp(PREFIX_STUB);
  ASSERT_FALSE(stub.empty());
  const std::string paragraph =
      "A domain prefix conflict is found.\nWhere users from different domains might be assigned duplicate UIDs.\n"
      "Please resolve domain prefix conflicts using this parameter:\n\"auto.schema.domain.prefix.<domain.name>\"\n"
      "See /etc/ostrel/ostrel.conf.\nOr resolve conflicts via Group Policy.\n \n";
  struct Case {
    const char* what;
    const char* map;  // null: the map never comes
    std::vector<std::string> args;
    std::string err;  // expected on standard error ("" none of the warnings)
  } cases[] = {
      {"a, b, a: one report listing every pair", "a.test=1;b.test=2;c.test=1", {},
       " \n" + paragraph +
           "The current domain prefix map is:\n    DomainMap a.test - 1\n    DomainMap b.test - 2\n"
           "    DomainMap c.test - 1\n \n"},
      {"pairs without a prefix take no part", "a.test;b.test=5;c.test", {}, ""},
      {"only the first conflict", "a.test=1;b.test=1;c.test=2;d.test=2", {}, "    DomainMap d.test - 2\n \n"},
      {"--linefeed: one line a paragraph", "a.test=1;b.test=1", {"-L"},
       "  A domain prefix conflict is found. Where users from different domains might be assigned duplicate UIDs. "
       "Please resolve domain prefix conflicts using this parameter: \"auto.schema.domain.prefix.<domain.name>\" "
       "See /etc/ostrel/ostrel.conf. Or resolve conflicts via Group Policy.  \n"},
      {"the map never comes", nullptr, {},
       " \nCould not get the domain prefix map in allotted time.\n"
       "If there are conflicts it could cause two or more users to have the same UID.\n"
       "You can increase the parameter \"hostenlist.idlinkd.wait.seconds\" to wait longer.\n"
       "See /etc/ostrel/ostrel.conf.\n \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsFreshHost(
        [&] {
          if (c.map != nullptr) setenv("PREFIX_MAP", c.map, 1);
          else unsetenv("PREFIX_MAP");
          std::vector<std::string> args = c.args;
          args.insert(args.end(), {"-i", "-w", domain()});
          programrun::Result r = Join(args);
          unsetenv("PREFIX_MAP");
          EXPECT_EQ(r.status, 0) << "a warning only: " << r.err;
          EXPECT_NE(r.out.find("Loading domains and trusts information\n"), std::string::npos) << r.out;
          if (c.err.empty()) {
            EXPECT_EQ(r.err.find("DomainMap"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Could not get"), std::string::npos) << r.err;
          } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
          }
          if (c.map == nullptr) {
            EXPECT_NE(r.out.find("..\n"), std::string::npos) << "a dot a second: " << r.out;
          }
        },
        [&](harness::Isolated& iso) {
          iso.file("/usr/share/ostrel/lib/libquil.so", stub, 0755);
          // The wait covers the daemon's start as well as the map: a loaded
          // host may take several seconds for the start alone.
          iso.file("/etc/ostrel/ostrel.conf", std::string(kConf) + "hostenlist.idlinkd.wait.seconds: 20\n");
        });
  }
}

}  // namespace
