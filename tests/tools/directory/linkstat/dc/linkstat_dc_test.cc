// linkstat on hosts joined to the test DC by the join tool (Zonefree), with
// the daemon up and down: the join report and brief queries, the computer
// account against the directory's and the keytab's key versions, the
// password checks against the DC's KDC and its NTLM answer, and the
// daemon's system information.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/directory/common/joined_host.h"

namespace {

using joinedhost::Upper;
using programrun::RunProgram;
using Out = torvictest::ToolOutput;

class LinkstatDc : public joinedhost::JoinedHost {
 protected:
  // Joins this host and waits for the daemon.
  void JoinHere() {
    programrun::Result r = Join({"-w", domain()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(daemonrun::WaitFor([] { return daemonrun::LegacyPing(); }));
  }
  // A directory attribute of this host's computer object, as ldbsearch-like
  // samba-tool shows it ("" when absent).
  std::string ComputerAttribute(const std::string& attr) {
    Out show = SambaTool({"computer", "show", name_, "--attributes=" + attr});
    std::smatch m;
    std::regex re("(^|\n)" + attr + ": ([^\n]*)");
    return std::regex_search(show.out, m, re) ? m[2].str() : std::string();
  }
  std::vector<std::string> ComputerValues(const std::string& attr) {
    Out show = SambaTool({"computer", "show", name_, "--attributes=" + attr});
    std::vector<std::string> values;
    std::regex re("(^|\n)" + attr + ": ([^\n]*)");
    for (std::sregex_iterator it(show.out.begin(), show.out.end(), re), end; it != end; ++it)
      values.push_back((*it)[2].str());
    return values;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LinkstatDc, JoinReportAndBriefQueriesWithTheDaemonUpAndDown) {
  AsHost([&] {
    programrun::Result before = RunProgram(LINKSTAT, {});
    EXPECT_EQ(before.status, 10);
    EXPECT_EQ(before.out, "Not joined to any domain\n");
    JoinHere();
    programrun::Result r = RunProgram(LINKSTAT, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& line :
         {"Local host name:   " + name_ + "\n", "Joined to domain:  " + domain() + "\n",
          "Joined as:         " + name_ + "\n", "Current DC:        " + dc_.host() + "\n",
          std::string("Preferred site:    "), std::string("Zone:              Zonefree\n"),
          std::string("Last password set: "), std::string("Ostrel mode:       connected\n")}) {
      EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    }
    // The last line is the mode; the password change is dated this year.
    EXPECT_EQ(r.out.substr(r.out.rfind("Ostrel mode:")), "Ostrel mode:       connected\n");
    struct Brief {
      std::vector<std::string> args;
      int status;
      std::string out;
    } briefs[] = {
        {{"-d"}, 0, domain() + "\n"},
        {{"-z"}, 0, "Zonefree\n"},
        {{"-n"}, 0, name_ + "\n"},
        {{"-r"}, 0, dc_.host() + "\n"},
        {{"-m"}, 0, "connected\n"},
    };
    for (const Brief& b : briefs) {
      programrun::Result q = RunProgram(LINKSTAT, b.args);
      EXPECT_EQ(q.status, b.status) << b.args[0] << q.err;
      EXPECT_EQ(q.out, b.out) << b.args[0];
    }
    programrun::Result sys = RunProgram(LINKSTAT, {"-y", "dns,zone"});
    EXPECT_EQ(sys.status, 0) << sys.err;
    EXPECT_EQ(sys.out.substr(0, 18), "System Diagnostic\n");
    EXPECT_GT(sys.out.size(), 18u) << "the daemon's text follows";
    programrun::Result hlx = RunProgram(LINKSTAT, {"-i"});
    EXPECT_EQ(hlx.status, 184) << hlx.out;
    EXPECT_EQ(hlx.err, "Failed to get HLX info from idlinkd.\n");

    daemonrun::KillDaemon();
    r = RunProgram(LINKSTAT, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "Last password set:")) << r.out;
    EXPECT_FALSE(Has(r.out, "Subnet site:")) << r.out;
    EXPECT_TRUE(Has(r.out, "Ostrel mode:       down\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Zone:              Zonefree\n")) << r.out;
    programrun::Result mode = RunProgram(LINKSTAT, {"-m"});
    EXPECT_EQ(mode.status, 3);
    EXPECT_EQ(mode.out, "down\n");
    sys = RunProgram(LINKSTAT, {"-y", "dns,zone"});
    EXPECT_EQ(sys.status, 3);
    EXPECT_EQ(sys.out, "System Diagnostic\n");
    EXPECT_EQ(sys.err, "  Failed to get sysinfo from idlinkd.\n");
  });
}

TEST_F(LinkstatDc, ComputerAccountKeyVersionsAndPrincipalNames) {
  AsHost([&] {
    JoinHere();
    const std::string kvno = ComputerAttribute("msDS-KeyVersionNumber");
    ASSERT_FALSE(kvno.empty());
    Out klist = torvictest::RunToolOutput({"/usr/bin/klist", "-k", "/etc/krb5.keytab"});
    // The newest entry of the machine account's principal.
    std::regex entry("\\n\\s*([0-9]+) " + Upper(name_) + "\\$@");
    int newest = 0;
    for (std::sregex_iterator it(klist.out.begin(), klist.out.end(), entry), end; it != end; ++it)
      newest = std::max(newest, std::stoi((*it)[1].str()));
    EXPECT_EQ(std::to_string(newest), kvno) << klist.out;

    programrun::Result r = RunProgram(LINKSTAT, {"-C"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Computer Account Diagnostics\n  Joined as: " + name_ + "\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  Trusted for Delegation: false\n  Use DES Key Only: false\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  Key Version: " + kvno + "\n")) << r.out;
    std::vector<std::string> spns = ComputerValues("servicePrincipalName");
    ASSERT_FALSE(spns.empty());
    EXPECT_TRUE(Has(r.out, "  Service Principal Names: " + spns[0] + "\n")) << r.out;
    for (size_t i = 1; i < spns.size(); ++i) EXPECT_TRUE(Has(r.out, std::string(27, ' ') + spns[i] + "\n")) << r.out;
    const std::string enc = ComputerAttribute("msDS-SupportedEncryptionTypes");
    if (enc.empty()) {
      EXPECT_TRUE(Has(r.out, "Supported Encryption Type(s): N/A\n")) << r.out;
    } else {
      unsigned mask = static_cast<unsigned>(std::stoul(enc));
      const char* words[] = {"DES-CBC-CRC", "DES-CBC-MD5", "RC4-HMAC", "AES128-CTS-HMAC-SHA1-96",
                             "AES256-CTS-HMAC-SHA1-96"};
      for (unsigned bit = 0; bit < 5; ++bit)
        EXPECT_EQ(Has(r.out, std::string(words[bit]) + "\n"), (mask & (1u << bit)) != 0) << words[bit] << r.out;
    }

    // A keytab of the setting one version behind.
    const int older = std::stoi(kvno) - 1;
    torvictest::RunToolOutput({"/usr/bin/ktutil"}, "addent -password -p " + Upper(name_) + "$@" + dc_.realm() +
                                                       " -k " + std::to_string(older) +
                                                       " -e aes256-cts-hmac-sha1-96\nOld-Pw.1234\n"
                                                       "wkt /tmp/older.keytab\nquit\n");
    std::ofstream(std::string("/etc/ostrel/ostrel.conf"), std::ios::app) << "krb5.keytab.name: /tmp/older.keytab\n";
    r = RunProgram(LINKSTAT, {"-C"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "  Key Version: " + kvno + "   (local key version: " + std::to_string(older) + ")\n"))
        << r.out;

    // Not root and no credentials: no binding.
    r = RunProgram(LINKSTAT, {"-C"}, "", 65534);
    EXPECT_EQ(r.status, 23) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Cannot bind to the domain controller for a domain.\nProvide a valid username and "
                           "password or run linkstat as root to bind using machine credentials\n"))
        << r.out;
  });
}

TEST_F(LinkstatDc, PasswordChecksByKerberosAndNtlm) {
  const std::string user = "ls" + name_;
  const std::string pw = "Alice-Pw.4711";
  AsHost([&] {
    JoinHere();
    ASSERT_EQ(SambaTool({"user", "create", user, pw}).status, 0);
    Out kinit = torvictest::RunToolOutput({"/usr/bin/kinit", "-c", "FILE:/tmp/u.cc", user + "@" + dc_.realm()},
                                          pw + "\n");
    EXPECT_EQ(kinit.status, 0) << kinit.out;
    struct Check {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } checks[] = {
        {{"-A", "-u", user, "-p", pw}, 0, "Password for user \"" + user + "\" is correct\n", ""},
        {{"-A", "-u", user, "-p", "Wrong-Pw.0000"}, 6,
         "Unable to connect to server . Reason: Kerberos error: rc=-1765328360 ", ""},
        {{"-A", "-u", "nosuch" + name_, "-p", "x"}, 19,
         "Unable to connect to server . Reason: Invalid username or password for user \"nosuch" + name_ + "\"\n", ""},
        {{"-N", "-u", user, "-p", pw}, 0, "Password for user \"" + user + "\" is correct\n", ""},
        {{"-N", "-u", user, "-p", "Wrong-Pw.0000"}, 160, "", "Failed to authenticate user " + user + ".\nReason: "},
    };
    for (const Check& c : checks) {
      programrun::Result r = RunProgram(LINKSTAT, c.args);
      EXPECT_EQ(r.status, c.status) << c.args[0] << c.args[4] << "\n" << r.out << r.err;
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
      if (c.out.empty()) {
        EXPECT_EQ(r.out, "");
      }
      EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    }
    SambaTool({"user", "delete", user});
  });
}

}  // namespace
