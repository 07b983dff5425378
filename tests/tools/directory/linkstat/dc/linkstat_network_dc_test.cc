// linkstat's network diagnostics against the test DC: the port tests of
// --test with the controllers and catalogs from DNS, a named server, a
// controller that refuses (a name of a loopback address where nothing
// listens, as a stopped DC) and one that cannot be resolved; the
// controller report against the root entry as ldapsearch reads it; the
// whole --diag report of a joined host with subnets of its own (one in a
// site, one without), with and without a named server, the
// domain RIDs with the daemon up and down.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/directory/common/joined_host.h"
#include "tests/tools/directory/common/std_capture.h"
#include "tools/directory/linkstat/dc_report.h"

namespace {

using programrun::RunProgram;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LinkstatNetworkDc : public joinedhost::JoinedHost {
 protected:
  // A controller name of this host's /etc/hosts at an address where no
  // service listens.
  static constexpr const char* kStoppedAddress = "127.0.0.215";
  std::string stopped() const { return "stopped-" + name_ + "." + domain(); }
  void AddStoppedDc() {
    std::ofstream(std::string("/etc/hosts"), std::ios::app) << kStoppedAddress << " " << stopped() << "\n";
  }
};

TEST_F(LinkstatNetworkDc, PortTestsOfTheDomainsControllersAndCatalogs) {
  AsHost([&] {
    programrun::Result r = RunProgram(LINKSTAT, {"-T", domain()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string dc = dc_.host();
    const std::vector<std::string> lines = {
        "Domain Diagnostics:\n",
        "  Domain: " + domain() + "\n",
        "    DNS query for: _ldap._tcp." + domain() + "\n",
        "    DNS query for: _gc._tcp." + domain() + "\n",
        "  Testing Active Directory connectivity:\n",
        "    Global Catalog: " + dc + "\n",
        "      gc:       3268/tcp - good\n",
        "    Domain Controller: " + dc + "\n",
        "      ldap:      389/tcp - good\n",
        "      ldap:      389/udp - good\n",
        "      smb:       445/tcp - good\n",
        "      kdc:        88/tcp - good\n",
        "      kpasswd:   464/tcp - good\n",
        "      ntp:       123/udp - timeout\n",
    };
    // Every line, in this order.
    size_t at = 0;
    for (const std::string& line : lines) {
      size_t found = r.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_FALSE(Has(r.out, "giving up")) << r.out;
    EXPECT_FALSE(Has(r.out, "Found SRV records")) << "--test does not list the records\n" << r.out;
  });
}

TEST_F(LinkstatNetworkDc, NamedServersThatRefuseOrCannotBeResolved) {
  AsHost([&] {
    AddStoppedDc();
    struct Case {
      std::string server;
      std::vector<std::string> lines;
      std::vector<std::string> absent;
    } cases[] = {
        {dc_.host(),
         {"    Global Catalog: " + dc_.host() + "\n      gc:       3268/tcp - good\n",
          "    Domain Controller: " + dc_.host() + "\n      ldap:      389/tcp - good\n      ldap:      389/udp - good\n"},
         {"DNS query for:"}},
        // A stopped controller: its first port refuses, nothing more is tried.
        {stopped(),
         {"    Global Catalog: " + stopped() + "\n      gc:       3268/tcp - refused\n"
          "      No TCP LDAP response, giving up on " + stopped() + "\n",
          "    Domain Controller: " + stopped() + "\n      ldap:      389/tcp - refused\n"
          "      No TCP LDAP response, giving up on " + stopped() + "\n"},
         {"389/udp", "smb:", "kdc:", "ntp:"}},
        {"nosuch-" + name_ + "." + domain(),
         {"    Domain Controller: nosuch-" + name_ + "." + domain() + "\n      Can't resolve IP address for nosuch-" +
          name_ + "." + domain() + "      \nPlease check your DNS configuration\n"},
         {"ldap:", "gc:"}},
    };
    for (const Case& c : cases) {
      programrun::Result r = RunProgram(LINKSTAT, {"-T", domain(), "--servername", c.server});
      EXPECT_EQ(r.status, 0) << c.server << r.out << r.err;
      for (const std::string& line : c.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
      for (const std::string& word : c.absent) EXPECT_FALSE(Has(r.out, word)) << word << "\n" << r.out;
    }
  });
}

// The value of `attr` in ldapsearch's LDIF of the root entry.
std::string RootValue(const std::string& ldif, const std::string& attr) {
  size_t at = ldif.find("\n" + attr + ": ");
  if (at == std::string::npos) return "";
  at += attr.size() + 3;
  return ldif.substr(at, ldif.find('\n', at) - at);
}

std::string LevelWords(const std::string& v) {
  const char* words[] = {"WIN2000", "WIN2003_INTERIM", "WIN2003", "WIN2008", "WIN2008_R2", "WINSERVER_2012",
                         "WINSERVER_2012_R2", "WINSERVER_2016"};
  int n = std::stoi(v);
  return n >= 0 && n <= 7 ? v + " = (DS_BEHAVIOR_" + words[n] + ")" : v;
}

TEST_F(LinkstatNetworkDc, ControllerReportAgreesWithTheRootEntry) {
  AsHost([&] {
    torvictest::ToolOutput ldif = torvictest::RunToolOutput(
        {"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", "ldap://" + dc_.host(), "-s", "base", "-b",
         "", "domainFunctionality", "forestFunctionality", "domainControllerFunctionality", "isGlobalCatalogReady"});
    ASSERT_EQ(ldif.status, 0) << ldif.out;
    const std::string dcLevel = RootValue("\n" + ldif.out, "domainControllerFunctionality");
    ASSERT_FALSE(dcLevel.empty()) << ldif.out;
    const char* releases[] = {"Windows 2000",    "Windows 2003 Interim", "Windows 2003",    "Windows 2008",
                              "Windows 2008 R2", "Windows 2012",         "Windows 2012 R2", "Windows 2016"};
    const int n = std::stoi(dcLevel);
    const std::string release =
        n >= 0 && n <= 7 ? releases[n] : "Unknown DC Functional Level: " + dcLevel;

    LinkstatContext ctx(nullptr, domain().c_str());
    HostPortList servers{HostPort(dc_.host(), 389), HostPort(stopped(), 389)};
    AddStoppedDc();
    dircli_test::Captured got = dircli_test::Capture([&] { ShowDCInfo(ctx, servers, nullptr); });
    const std::string expect =
        "  Domain Controller: " + dc_.host() + ":389\n"
        "    Domain controller type: " + release + "\n"
        "    Domain Name:            " + domain() + "\n"
        "    isGlobalCatalogReady:   " + RootValue("\n" + ldif.out, "isGlobalCatalogReady") + "\n"
        "    domainFunctionality:           " + LevelWords(RootValue("\n" + ldif.out, "domainFunctionality")) + "\n"
        "    forestFunctionality:           " + LevelWords(RootValue("\n" + ldif.out, "forestFunctionality")) + "\n"
        "    domainControllerFunctionality: " + LevelWords(dcLevel) + "\n"
        "  Domain Controller: " + stopped() + ":389\n"
        "    Failed to retrieve root object\n"
        "  Forest Name: " + domain() + "\n";
    EXPECT_EQ(got.out, expect);
    EXPECT_EQ(ctx.forestName, domain());
    EXPECT_EQ(ctx.configNC.substr(0, 17), "CN=Configuration,") << ctx.configNC;
    EXPECT_FALSE(ctx.dcIsW2K);
  });
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(LinkstatNetworkDc, DiagReportOfAJoinedHost) {
  const std::string quil = Slurp(OSTREL_BINARY_DIR "/platform/libquil.so");
  ASSERT_FALSE(quil.empty());
  // A subnet of this case alone, in the default site.
  unsigned h = 0;
  for (char c : name_) h = h * 31 + static_cast<unsigned char>(c);
  const std::string subnet = "10." + std::to_string(h % 250 + 1) + "." + std::to_string(h / 250 % 250) + ".0/24";
  AsHost(
      [&] {
        programrun::Result join = Join({"-w", domain()});
        ASSERT_EQ(join.status, 0) << join.out << join.err;
        ASSERT_TRUE(daemonrun::WaitFor([] { return daemonrun::LegacyPing(); }));
        torvictest::ToolOutput made = SambaTool({"sites", "subnet", "create", subnet, "Default-First-Site-Name"});
        ASSERT_EQ(made.status, 0) << made.out;
        // A second subnet without a site.
        std::string dcs;
        for (size_t at = 0, dot; at != std::string::npos; at = dot == std::string::npos ? dot : dot + 1) {
          dot = domain().find('.', at);
          dcs += ",DC=" + domain().substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        }
        const std::string bare = "10." + std::to_string(h % 250 + 1) + "." + std::to_string(h / 250 % 250 + 1) +
                                 ".0/24";
        torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
        std::string log;
        ASSERT_EQ(0, torvictest::RunTool({"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/admin.cc",
                                          "KRB5_CONFIG=" + dc_.krb5Conf(), "LDAPSASL_NOCANON=on", "/usr/bin/ldapmodify", "-Q", "-Y",
                                          "GSSAPI", "-H", "ldap://" + dc_.host()},
                                         "dn: CN=" + bare + ",CN=Subnets,CN=Sites,CN=Configuration" + dcs +
                                             "\nchangetype: add\nobjectClass: subnet\n",
                                         &log))
            << log;
        programrun::Result uname = RunProgram("/bin/uname", {"-snrvm"});
        programrun::Result nproc = RunProgram("/usr/bin/nproc", {});

        programrun::Result r = RunProgram(LINKSTAT, {"-g", domain()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string dc = dc_.host();
        // The sections and their lines, in this order.
        const std::vector<std::string> lines = {
            "Host Diagnostics\n",
            "  uname: " + uname.out,
            "  Number of CPUs: " + nproc.out,
            "IP Diagnostics\n",
            "  FQDN host name:",
            "Domain Diagnostics\n",
            "  Domain: " + domain() + "\n",
            "    DNS query for: _ldap._tcp." + domain() + "\n",
            "    Found SRV records:\n      " + dc + ":389\n",
            "  Testing Active Directory connectivity:\n",
            "      ldap:      389/tcp - good\n",
            "  Domain Controller: " + dc + ":389\n",
            "    Domain Name:            " + domain() + "\n",
            "  Forest Name: " + domain() + "\n",
            "  Site: Default-First-Site-Name\n    Subnet: " + subnet + "\n    Server: ",
            "Domain RIDs in forest:\n",
            "Computer Account Diagnostics\n",
            "Installation Integrity\n",
            "Quorvane Hestrane Status\n  Running in connected mode\n",
        };
        size_t at = 0;
        for (const std::string& line : lines) {
          size_t found = r.out.find(line, at);
          EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
          if (found != std::string::npos) at = found + line.size();
        }
        EXPECT_TRUE(Has(r.out, "    domainControllerFunctionality: ")) << r.out;
        EXPECT_TRUE(Has(r.out, "  Site: \n    Subnet: " + bare + "\n    Servers: none\n")) << r.out;
        // The test DC's forest has no two-way trust: the daemon's set is
        // empty (the marked lines are the stand-in library's cases).
        auto count = [](const std::string& text, const std::string& part) {
          size_t n = 0;
          for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
          return n;
        };
        // Two passes: the domain's controllers, then the forest's catalogs.
        EXPECT_EQ(count(r.out, "  Testing Active Directory connectivity:\n"), 2u) << r.out;

        // A named server: no SRV query, tested as catalog and controller,
        // one pass only.
        r = RunProgram(LINKSTAT, {"-g", domain(), "--servername", dc, "-V"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Has(r.out, "DNS query for:")) << r.out;
        EXPECT_TRUE(Has(r.err, "  DC service record is given on command line:\n")) << r.err;
        EXPECT_TRUE(Has(r.out, "    Found SRV records:\n      " + dc + ":389\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "    Global Catalog: " + dc + "\n      gc:       3268/tcp - good\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "  Domain Controller: " + dc + ":3268\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "  Domain Controller: " + dc + ":389\n")) << r.out;
        EXPECT_EQ(count(r.out, "  Testing Active Directory connectivity:\n"), 1u) << r.out;
        EXPECT_TRUE(Has(r.out, "  Site: Default-First-Site-Name\n")) << r.out;

        SambaTool({"sites", "subnet", "remove", subnet});
        SambaTool({"sites", "subnet", "remove", bare});
        // The daemon down: the RID section reports it on standard error and
        // the report goes on.
        daemonrun::KillDaemon();
        r = RunProgram(LINKSTAT, {"-g", domain()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "  Could not communicate with idlinkd\n")) << r.err;
        EXPECT_FALSE(Has(r.out, "Domain RIDs in forest:")) << r.out;
        EXPECT_TRUE(Has(r.out, "Quorvane Hestrane Status\n  Not running\n")) << r.out;
      },
      {}, "", [&](harness::Isolated& iso) { iso.file("/usr/share/ostrel/lib/libquil.so", quil, 0755); });
}

}  // namespace
