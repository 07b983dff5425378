// linkstat without a domain controller: its refusals of bad input (each
// ends before anything is contacted), the reports of a host that is not
// joined, the version lines, the configuration listing, the options block
// and the reports that persisted settings alone answer, on hosts made in
// private namespaces.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/tools/directory/common/program_run.h"
#include "tools/directory/linkstat/computer_report.h"
#include "tools/directory/linkstat/identifier.h"
#include "tools/directory/linkstat/linkstat_context.h"
#include "tools/directory/linkstat/sysinfo_report.h"
#include "ulmo/torvic_exception.h"

namespace {

using programrun::RunProgram;

const std::string kUsageStart = "usage: linkstat [options]\noptions:\n";
const std::string kUsageEnd = " 10  System not currently joined (for options requiring join).\n";
const char kVersionLine[] = "linkstat (Ostrel 1.0.0-1)\n";
const char kVersionFile[] = "/usr/share/ostrel/etc/ostrel_kelvaron_version";

// A host with no daemon and no DNS answer: a case that went on to the
// network would fail with another text.
harness::Isolated Host() {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").passable(OSTREL_BINARY_DIR);
  iso.hostname("lsbad01");
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  iso.file("/etc/ostrel/ostrel.conf", "");
  return iso;
}

// The persisted settings of a host joined to example.test; `schema` and
// `zone` name its zone (Zonefree by default).
void JoinedSettings(harness::Isolated& iso, const std::string& schema = "NULL_AUTO",
                    const std::string& zonename = "Zonefree", const std::string& zone = "") {
  iso.file("/var/ostrel/kset.domain", "example.test");
  iso.file("/var/ostrel/kset.host", "lsbad01.example.test");
  iso.file("/var/ostrel/kset.prew2k.host", "LSBAD01");
  iso.file("/var/ostrel/kset.schema", schema);
  iso.file("/var/ostrel/kset.zonename", zonename);
  iso.file("/var/ostrel/kset.zone", zone.empty() ? std::string("00112233445566778899aabbccddeeff") : zone);
}

std::string Usage(const std::string& message) { return message.empty() ? kUsageStart : message + "\n" + kUsageStart; }

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;  // standard output begins with this
  std::string err;  // standard error holds this
  int uid = -1;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    programrun::Result r = RunProgram(LINKSTAT, c.args, "", c.uid);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << line;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << line;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    }
  }
}

TEST(Linkstat, BadInputEndsWithUsageAndSeven) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Host();
  JoinedSettings(iso);
  EXPECT_TRUE(iso.run([] {
    const std::string fqdn = "Error: Server name must be a fully qualified DNS name\nFor example, ";
    RunCases({
        {{"-d", "-z"}, 7, Usage("Only one option may be given."), ""},
        {{"-y", "dns", "-y", "zone"}, 7, Usage("Only one option may be given."), ""},
        {{"-V", "-V"}, 7, Usage("Verbose option may not be given twice"), ""},
        {{"-o", "a", "-o", "b"}, 7, Usage("output option may not be given twice"), ""},
        {{"-P", "a", "-P", "b"}, 7, Usage("additional paths option may not be given twice"), ""},
        {{"-y", "dns,foo"}, 7, Usage("Invalid system information module: foo"), ""},
        {{"-y", "DNS,Foo,bar"}, 7, Usage("Invalid system information module: Foo"), ""},
        {{"-S", "10.0.0.1"}, 7, Usage(""), fqdn},
        {{"-S", "dc1"}, 7, Usage(""), fqdn},
        {{"-A"}, 7, Usage("User name should be specified using --user option if --auth option is specified."), ""},
        {{"--ntlmauth=example.test"}, 7,
         Usage("User name should be specified using --user option if --ntlmauth option is specified."), ""},
        {{"-d", "extra"}, 7, Usage("Too many arguments: extra"), ""},
        {{"-d", "a", "b"}, 7, Usage("Too many arguments: ab"), ""},
        {{"--bogus"}, 7, Usage(""), ""},
        {{"-o"}, 7, Usage(""), ""},
        // Help ends the parse: later options are not looked at.
        {{"-d", "-h", "-z", "-V", "-V"}, 0, kUsageStart, ""},
        // Root is checked before the domain argument.
        {{"-t"}, 9, "", "You must be root to run --support or --debugcache.\n", 65534},
        {{"-D", "x"}, 9, "", "You must be root to run --support or --debugcache.\n", 65534},
    });
  }));
}

TEST(Linkstat, UsageTextEndsWithTheExitStatuses) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    programrun::Result r = RunProgram(LINKSTAT, {"--help"});
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), kUsageEnd.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kUsageEnd.size()), kUsageEnd);
    EXPECT_NE(r.out.find("  --interactive, -I \n"), std::string::npos);
    EXPECT_NE(r.out.find("goes to /linkstat_support.txt, but"), std::string::npos);
    EXPECT_NE(r.out.find("  --joinedcount, -j Return a count"), std::string::npos);
  }));
}

TEST(Linkstat, HostNotJoined) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    RunCases({
        {{}, 10, "Not joined to any domain\n", ""},
        {{"-a"}, 10, "Not joined to any domain\n", ""},
        {{"-d"}, 10, "", ""},
        {{"-z"}, 10, "", ""},
        {{"-Z"}, 10, "", ""},
        {{"-s"}, 10, "", ""},
        {{"-r"}, 10, "", ""},
        {{"-n"}, 10, "", ""},
        {{"-m"}, 10, "", ""},
        {{"-G"}, 10, "", ""},
        {{"-C"}, 10, "", "Not joined to any domain.\n"},
        {{"-g"}, 7, Usage("No domain specified\nSpecify a domain or join the machine to a domain\n"), ""},
        {{"-T"}, 7, Usage("No domain specified\nSpecify a domain or join the machine to a domain\n"), ""},
        {{"-y", "dns,zone"}, 10, "System Diagnostic\n  Not joined to any domain\n", ""},
        {{"-i"}, 10, "", "Not joined to any domain.\n"},
        {{"-i"}, 9, "", "You must be root to run --hlxinfo.\n", 65534},
        {{"-A", "-u", "alice", "-p", "x"}, 7, "No domain specified\nSpecify a domain or join the machine to a domain\n",
         ""},
        {{"-N", "-u", "alice", "-p", "x"}, 7, "No domain specified\nSpecify a domain or join the machine to a domain\n",
         ""},
    });
  }));
}

TEST(Linkstat, VersionReports) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    const std::string fallback = std::string(kVersionLine) + "Quorvane Brevantis Version <unavailable>\n";
    const std::string internal = std::string("Internal error: ");
    RunCases({
        {{"-v"}, 0, kVersionLine, ""},
        {{"-x"}, 3, fallback, internal + "Cannot open file " + kVersionFile + ": No such file or directory\n"},
    });
    programrun::Result r = RunProgram(LINKSTAT, {"-v"});
    EXPECT_EQ(r.out, kVersionLine);
    mkdir("/usr/share/ostrel/etc", 0755);
    struct File {
      std::string content;
      int status;
      std::string out, err;
    } files[] = {
        {" \n\t\n", 3, fallback, internal + "Data in file " + kVersionFile + " is incorrect.\n"},
        {"", 3, fallback, internal + "Data in file " + kVersionFile + " is incorrect.\n"},
        {"Brevantis 2.1\n", 0, std::string(kVersionLine) + "Brevantis 2.1\n", ""},
        {"  first\nsecond  \n\n", 0, std::string(kVersionLine) + "first\nsecond\n", ""},
    };
    for (const File& f : files) {
      FILE* out = fopen(kVersionFile, "w");
      ASSERT_NE(out, nullptr);
      fputs(f.content.c_str(), out);
      fclose(out);
      for (const char* option : {"-x", "--product-version", "--kelvaron-version"}) {
        r = RunProgram(LINKSTAT, {option});
        EXPECT_EQ(r.status, f.status) << option << f.content;
        EXPECT_EQ(r.out, f.out) << option;
        EXPECT_EQ(r.err, f.err) << option;
      }
    }
  }));
}

TEST(Linkstat, ConfigurationListsKeysInCaseBlindOrderWithSecretsMasked) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Host();
  iso.file("/etc/ostrel/ostrel.conf",
           "Zeta: 1\nbeta: two\nadclient.Password: s3cret\ncloud.proxy.key: abc\nmy.secret.word: w\n"
           "alpha: tab\\there\n");
  EXPECT_TRUE(iso.run([] {
    programrun::Result r = RunProgram(LINKSTAT, {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(": abc"), std::string::npos) << r.out;
    size_t a = r.out.find("adclient.Password: ****\n");
    size_t b = r.out.find("beta: two\n");
    size_t k = r.out.find("cloud.proxy.key: ****\n");
    size_t m = r.out.find("my.secret.word: ****\n");
    size_t z = r.out.find("Zeta: 1\n");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(z, std::string::npos) << r.out;
    EXPECT_LT(a, b);
    EXPECT_LT(b, k);
    EXPECT_LT(k, m);
    EXPECT_LT(m, z);
    // A file the caller may not read lists nothing.
    chmod("/etc/ostrel/ostrel.conf", 0600);
    r = RunProgram(LINKSTAT, {"-c"}, "", 65534);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No properties available -- no permission?\n");
  }));
}

TEST(Linkstat, VerboseOptionsBlock) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Block {
      std::vector<std::string> args;
      std::vector<std::string> lines;
    } blocks[] = {
        {{"-V"},
         {"Options:\n-------\ntask: all\ndomain: null \noutput: null \nadditional paths: null \nuser: null\n"
          "using user's credential cache: No\nallow password prompt in kerberos get init credential: No\n"
          "user's credential cache: null\nserver: null\n"}},
        {{"-V", "-T", "-I", "-o", "out.txt", "-S", "dc1.example.test"},
         {"task: <unknown>\n", "output: out.txt \n", "allow password prompt in kerberos get init credential: Yes\n",
          "server: dc1.example.test\n"}},
        {{"-V", "-g", "sub.example.test"}, {"task: diag\n", "domain: sub.example.test \n"}},
        {{"-V", "--diag=sub.example.test"}, {"domain: sub.example.test \n"}},
        {{"-V", "-gsub.example.test"}, {"domain: sub.example.test \n"}},
        // A password without a user binds as the administrator.
        {{"-V", "-p", "pw", "-v"}, {"task: version\n", "user: administrator\n"}},
        {{"-V", "-j"}, {"task: joined count\n"}},
        {{"-V", "-G"}, {"task: global catalog\n"}},
        {{"-V", "-i"}, {"task: <unknown>\n"}},
    };
    for (const Block& b : blocks) {
      programrun::Result r = RunProgram(LINKSTAT, b.args);
      for (const std::string& l : b.lines) EXPECT_NE(r.err.find(l), std::string::npos) << b.args.back() << r.err;
    }
  }));
}

TEST(Linkstat, PersistedSettingsAnswerTheBriefQueries) {
  ISOLATED_OR_SKIP();
  struct Zone {
    std::string schema, zonename, zone;
    std::string z, Z;
  } zones[] = {
      {"NULL_AUTO", "Zonefree", "", "Zonefree\n", "Zonefree\n"},
      {"QHN_SCHEMA_2_0", "CN=z1,CN=Zones,DC=example,DC=test", "5a0f7c7e-8b5e-4e43-9b8c-1f2e3d4c5b6a",
       "example.test/Zones/z1\n", "CN=z1,CN=Zones,DC=example,DC=test\n"},
      {"NULL", "none", "", "NULL\n", "none\n"},
      {"SFU_SCHEMA_3_0_V1", "sfu", "guid1", "sfuguid1\n", "sfu\n"},
  };
  for (const Zone& zc : zones) {
    harness::Isolated iso = Host();
    JoinedSettings(iso, zc.schema, zc.zonename, zc.zone);
    EXPECT_TRUE(iso.run([&] {
      RunCases({
          {{"-d"}, 0, "example.test\n", ""},
          {{"-n"}, 0, "lsbad01.example.test\n", ""},
          {{"-z"}, 0, zc.z, ""},
          {{"-Z"}, 0, zc.Z, ""},
          {{"--zone", "-S", "dc1.example.test"}, 0, zc.z, ""},
          {{"-s"}, 10, "", ""},
          // Neither the daemon nor a persisted controller answers.
          {{"-r"}, 10, "", ""},
          {{"-G"}, 6, "", "Not connected to any GC.\n"},
          // The daemon is down: its state is the status.
          {{"-m"}, 3, "down\n", ""},
          {{"-y", "dns"}, 3, "System Diagnostic\n", "  Failed to get sysinfo from idlinkd.\n"},
          {{"-i"}, 184, "", "Failed to get HLX info.\n"},
          {{"-i"}, 9, "", "You must be root to run --hlxinfo.\n", 65534},
          // Not root, no credentials: the task's pre-check cannot bind.
          {{"-C"}, 23, "Computer Account Diagnostics\n  Joined as: lsbad01.example.test\nCannot bind to the domain "
                       "controller for a domain.\nProvide a valid username and password or run linkstat as root to "
                       "bind using machine credentials\n", "", 65534},
      });
    }));
  }
}

TEST(Linkstat, CloudReportFromTheCachedConnectorList) {
  ISOLATED_OR_SKIP();
  struct Cached {
    std::string conf, list;
    int status;
    std::string out, err;
  } cases[] = {
      {"", "https://t.cloud.test|site1|conn1.example.test|tenant|8080|0|0\nhttps://other|s|c2|t|1|0|0\n", 183,
       "https://t.cloud.test,conn1.example.test:8080\n", ""},
      {"cloud.direct.connection: true\n", "https://t.cloud.test|site1|conn1.example.test|tenant|8080|0|0\n", 183,
       "https://t.cloud.test,\n", ""},
      // Six fields, or no URL: no report and no message.
      {"", "https://t.cloud.test|site1|conn1.example.test|tenant|8080|0\n", 184, "", ""},
      {"", "|site1|conn1.example.test|tenant|8080|0|0\n", 184, "", ""},
  };
  for (const Cached& c : cases) {
    harness::Isolated iso = Host();
    JoinedSettings(iso);
    iso.file("/etc/ostrel/ostrel.conf", c.conf);
    iso.file("/var/ostrel/kset.cloudconnectors", c.list);
    EXPECT_TRUE(iso.run([&] {
      programrun::Result r = RunProgram(LINKSTAT, {"-i"});
      EXPECT_EQ(r.status, c.status) << c.list << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }));
  }
}

// An unparsable Kerberos configuration that cannot be moved aside ends the
// binding with the format error and its own code; the file stays.
TEST(Linkstat, UnmovableBrokenKerberosConfiguration) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  const std::string conf = dir.write("krb5.conf", "[libdefaults\n default_realm = EXAMPLE.TEST\n");
  harness::Isolated iso = Host();
  JoinedSettings(iso);
  iso.bind("/etc/krb5.conf", conf);
  EXPECT_TRUE(iso.run([] {
    unsetenv("KRB5_CONFIG");
    programrun::Result r = RunProgram(LINKSTAT, {"-A", "-u", "alice", "-p", "x"});
    EXPECT_EQ(r.status, 157) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Unable to connect to server . Reason: Kerberos format error reading /etc/krb5.conf\n"
              "Rename or remove this file and try again\n");
    EXPECT_EQ(access("/etc/krb5.conf", F_OK), 0);
  }));
}

// The computer report's list helpers.
TEST(LinkstatComputer, MergeKeepsFirstListAndAddsNewNames) {
  struct MergeCase {
    std::vector<const char*> first, second, merged;
  } cases[] = {
      {{"a", "b"}, {"a", "c"}, {"a", "b", "c"}},
      {{"a", "a"}, {"b"}, {"a", "a", "b"}},
      {{}, {"x", "x"}, {"x"}},
      {{"A"}, {"a"}, {"A", "a"}},
  };
  for (MergeCase& c : cases) {
    c.first.push_back(nullptr);
    c.second.push_back(nullptr);
    const char** m = Merge(c.first.data(), c.second.data());
    ASSERT_EQ(Length(m), c.merged.size());
    for (size_t i = 0; i < c.merged.size(); ++i) EXPECT_STREQ(m[i], c.merged[i]);
    free(m);
  }
}

TEST(LinkstatComputer, IndentedListAlignsUnderItsHeading) {
  std::ostringstream out;
  OutputIndentedList(out, "  Service Principal Names: ", {"host/a", "host/b", "cifs/a"});
  EXPECT_EQ(out.str(), "  Service Principal Names: host/a\n" + std::string(27, ' ') + "host/b\n" +
                           std::string(27, ' ') + "cifs/a\n");
  std::ostringstream none;
  OutputIndentedList(none, "heading", {});
  EXPECT_EQ(none.str(), "");
}

TEST(LinkstatIdentifier, CopyAndFreeFunctions) {
  Identifier id("alice");
  id.passwordGiven = true;
  id.userPassword = Shredder("pw");
  id.credCacheName = "FILE:/tmp/x";
  void* copy = nullptr;
  EXPECT_EQ(linkstat_gic_indentifier_callback_data_copy_function(nullptr, &copy), 22);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(linkstat_gic_indentifier_callback_data_copy_function(&id, nullptr), 22);
  ASSERT_EQ(linkstat_gic_indentifier_callback_data_copy_function(&id, &copy), 0);
  Identifier* c = static_cast<Identifier*>(copy);
  EXPECT_EQ(c->userName, id.userName);
  EXPECT_STREQ(c->userPassword.c_str(), "pw");
  EXPECT_EQ(c->credCacheName, "FILE:/tmp/x");
  // The copy owns its password: wiping the original leaves it.
  id.clearPassword();
  EXPECT_TRUE(id.userPassword.empty());
  EXPECT_TRUE(id.passwordGiven);
  EXPECT_STREQ(c->userPassword.c_str(), "pw");
  linkstat_gic_indentifier_callback_data_free_function(copy);
  linkstat_gic_indentifier_callback_data_free_function(nullptr);
}

// Writes a keytab of (principal, key version) entries with ktutil.
void MakeKeytab(const std::string& path, const std::vector<std::pair<std::string, int>>& entries) {
  std::string script;
  for (const auto& e : entries) {
    script += "addent -password -p " + e.first + " -k " + std::to_string(e.second) +
              " -e aes256-cts-hmac-sha1-96\nSome-Pw.1\n";
  }
  script += "wkt " + path + "\nquit\n";
  torvictest::RunToolOutput({"/usr/bin/ktutil"}, script);
}

TEST(LinkstatContext, LocalKeyVersionWeighsOnlyTheTargetRealm) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Host();
  iso.file("/etc/ostrel/ostrel.conf", "krb5.keytab.name: /tmp/two.keytab\n");
  EXPECT_TRUE(iso.run([] {
    MakeKeytab("/tmp/two.keytab", {{"LSBAD01$@OTHER.TEST", 9}, {"LSBAD01$@EXAMPLE.TEST", 3},
                                   {"host/lsbad01@OTHER.TEST", 12}});
    Identifier id(nullptr);
    LinkstatContext ctx(&id, "example.test");
    // Without a Kerberos context nothing is read.
    try {
      ctx.GetLocalKeyVersion(nullptr);
      ADD_FAILURE() << "no context";
    } catch (const KerberosException& e) {
      EXPECT_STREQ(e.what(), "authentication failure");
    }
    ctx.allocContext();
    std::ostringstream verbose;
    EXPECT_EQ(ctx.GetLocalKeyVersion(&verbose), 3u);
    EXPECT_NE(verbose.str().find("  Examining local keys\n    Keys in /tmp/two.keytab for example.test\n"),
              std::string::npos) << verbose.str();
    EXPECT_NE(verbose.str().find("      Most recent local key version: 3\n"), std::string::npos);
    EXPECT_EQ(verbose.str().find("OTHER.TEST"), std::string::npos) << verbose.str();
    // A keytab without a key of the realm.
    LinkstatContext other(&id, "third.test");
    other.allocContext();
    try {
      other.GetLocalKeyVersion(nullptr);
      ADD_FAILURE() << "no keys of THIRD.TEST";
    } catch (const KerberosException& e) {
      EXPECT_STREQ(e.what(), "no keys found");
    }
  }));
}

}  // namespace

// A property-list reader this host lacks is reported, not waited for.
TEST(LinkstatSysinfo, MissingPropertyListReaderIsReported) {
  if (access("/usr/bin/defaults", X_OK) == 0) GTEST_SKIP() << "this host has /usr/bin/defaults";
  std::stringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  std::string back = ContentsOfPlistFile("/nosuch/x.plist");
  std::cout.rdbuf(old);
  EXPECT_EQ(back, "/nosuch/x.plist");
  EXPECT_NE(out.str().find("Problem interpreting /nosuch/x.plist with /usr/bin/defaults: "), std::string::npos)
      << out.str();
}
