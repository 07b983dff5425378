// Template discovery and the auto-enrolment right against the test DC
// through the daemon program: templates added to the configuration
// partition with their access entries, read back for the computer and for
// a user, directly and through a group, with deny winning; the enrollment
// services that publish a template.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pkienroll_context.h"
#include "platform/libmirx/ipc_connect.h"
#include "templates.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tools/audit/tool_run.h"

namespace {

using namespace daemonrun;

const char kAutoEnroll[] = "a05b8cc2-17bc-4802-a710-e7c15ab866a2";
const char kEnroll[] = "0e10c968-78fb-11d2-90d4-00c04f79dc55";
// The schema's pKICertificateTemplate class.
const char kTemplateClass[] = "e5209ca2-3bba-11d2-90cc-00c04fd91ab1";

class PkiTemplatesDc : public DaemonFixture {
 protected:
  std::string config() const { return "CN=Configuration," + dc_.baseDn(); }
  std::string pks() const { return "CN=Public Key Services,CN=Services," + config(); }
  std::string templateDn(const std::string& name) const {
    return "CN=" + name + ",CN=Certificate Templates," + pks();
  }
  std::vector<std::string> admin() const {
    return {"-H", "ldap://" + dc_.host(), "-U", "Administrator%" + dc_.adminPassword()};
  }
  // Adds the entry unless it is there (the DC lives for the whole run).
  void add(const std::string& ldif) {
    // A file of this process's own: cases run side by side.
    char path[] = "/tmp/pkienroll_entry.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << ldif;
    std::vector<std::string> argv{"/usr/bin/ldbadd"};
    for (const std::string& a : admin()) argv.push_back(a);
    argv.push_back(path);
    tooltest::Result r = tooltest::Run(argv);
    unlink(path);
    if (r.status != 0 && r.err.find("already exists") == std::string::npos &&
        r.out.find("already exists") == std::string::npos)
      ADD_FAILURE() << ldif << r.out << r.err;
  }
  void addTemplate(const std::string& name, const std::vector<std::string>& ekus) {
    // Recreated so its access entries are exactly the test's.
    std::vector<std::string> del{"/usr/bin/ldbdel"};
    for (const std::string& a : admin()) del.push_back(a);
    del.push_back(templateDn(name));
    tooltest::Run(del);
    std::string ldif = "dn: " + templateDn(name) + "\nobjectClass: pKICertificateTemplate\n";
    for (const std::string& e : ekus) ldif += "pKIExtendedKeyUsage: " + e + "\n";
    ldif += "revision: 100\nmsPKI-Template-Schema-Version: 2\nflags: 0\n";
    add(ldif);
  }
  void ace(const std::string& name, const std::string& sddl) {
    std::vector<std::string> argv{"/usr/bin/samba-tool", "dsacl", "set"};
    for (const std::string& a : admin()) argv.push_back(a);
    argv.push_back("--objectdn=" + (name.empty() ? "CN=Certificate Templates," + pks()
                                                 : templateDn(name)));
    argv.push_back("--sddl=" + sddl);
    tooltest::Result r = tooltest::Run(argv);
    EXPECT_EQ(r.status, 0) << sddl << r.out << r.err;
  }
};

std::string SidOf(torvic::LocalRpcSession& s, const std::string& filter, const std::string& base) {
  torvic::ADObjectList found = s.ldapSearch("", filter, base, {"objectSid"}, 2, 0, false);
  if (found.empty()) return std::string();
  return found.begin()->sid().toMSString();
}

std::set<std::string> Names(const std::map<std::string, torvic::ADObject>& m) {
  std::set<std::string> out;
  for (const auto& e : m) out.insert(e.first);
  return out;
}

TEST_F(PkiTemplatesDc, TemplatesGrantedToTheIdentity) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    std::string host = SidOf(s, "(sAMAccountName=testhost$)", dc_.baseDn());
    std::string alice = SidOf(s, "(sAMAccountName=alice)", dc_.baseDn());
    std::string admins = SidOf(s, "(sAMAccountName=admins)", dc_.baseDn());
    std::string stale = SidOf(s, "(sAMAccountName=stalegroup)", dc_.baseDn());
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(admins.empty());
    std::string ghost = host.substr(0, host.rfind('-')) + "-987654";

    const std::string client = "1.3.6.1.5.5.7.3.2", server = "1.3.6.1.5.5.7.3.1",
                      codeSigning = "1.3.6.1.5.5.7.3.3";
    auto allow = [](const std::string& right, const std::string& sid) {
      return "(OA;;CR;" + right + ";;" + sid + ")";
    };
    auto deny = [](const std::string& right, const std::string& sid) {
      return "(OD;;CR;" + right + ";;" + sid + ")";
    };
    struct Tmpl {
      std::string name;
      std::vector<std::string> ekus;
      std::vector<std::string> aces;
    } tmpls[] = {
        {"Machine2", {client}, {allow(kAutoEnroll, host), allow(kAutoEnroll, host)}},
        {"User2", {client, server}, {allow(kAutoEnroll, admins)}},
        {"Denied2",
         {client},
         {allow(kAutoEnroll, host), deny(kAutoEnroll, host), allow(kAutoEnroll, alice),
          deny(kAutoEnroll, admins)}},
        {"Sign2", {codeSigning}, {allow(kAutoEnroll, host), allow(kAutoEnroll, alice)}},
        {"EnrollOnly2", {server}, {allow(kEnroll, host), allow(kEnroll, alice), "(A;;GA;;;" + host + ")"}},
        {"NotMember2", {client}, {allow(kAutoEnroll, stale)}},
        {"Ghost2", {client}, {allow(kAutoEnroll, ghost), allow(kAutoEnroll, alice)}},
        {"InheritedOnly2", {client}, {}},
    };
    for (const Tmpl& t : tmpls) {
      addTemplate(t.name, t.ekus);
      for (const std::string& a : t.aces) ace(t.name, a);
    }
    // Inherited by every template from the container: alice's right there
    // never counts (InheritedOnly2 has no other entry for her).
    ace("", "(OA;CIIO;CR;" + std::string(kAutoEnroll) + ";" + kTemplateClass + ";" + alice + ")");

    gContext.daemonSession = &s;
    gContext.configNamingContext = config();
    gContext.domainName = dc_.var("DC_DNS_DOMAIN");
    struct Case {
      std::string sid;
      std::set<std::string> want;
    } cases[] = {
        {host, {"Machine2"}},
        {alice, {"Ghost2", "User2"}},
    };
    for (const Case& c : cases) {
      std::map<std::string, torvic::ADObject> got;
      torvic::SID sid = torvic::SID::fromMSString(c.sid);
      getTemplates(sid, got);
      // Other tests may add templates of their own: only ours are compared.
      std::set<std::string> ours;
      for (const std::string& n : Names(got))
        for (const Tmpl& t : tmpls)
          if (t.name == n) ours.insert(n);
      EXPECT_EQ(ours, c.want) << c.sid;
      if (got.count("Machine2")) {
        EXPECT_EQ(got["Machine2"].getString(kTemplateRevision, ""), "100");
        EXPECT_EQ(got["Machine2"].getString(kTemplateSchemaVersion, ""), "2");
      }
    }
    gContext.daemonSession = nullptr;
  });
}

}  // namespace

namespace {

TEST_F(PkiTemplatesDc, IssuingCAsOfATemplateInRandomOrder) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    Start();
    struct Service {
      std::string name, host;
      std::vector<std::string> templates;
    } services[] = {
        {"IssueCA1", "ca1.example.test", {"Issue2", "Odd(2)*"}},
        {"IssueCA2", "ca2.example.test", {"Issue2"}},
        {"IssueCA3", "ca3.example.test", {"Issue2", "Other2"}},
    };
    for (const Service& sv : services) {
      std::string ldif = "dn: CN=" + sv.name + ",CN=Enrollment Services," + pks() +
                         "\nobjectClass: pKIEnrollmentService\ndNSHostName: " + sv.host + "\n";
      for (const std::string& t : sv.templates) ldif += "certificateTemplates: " + t + "\n";
      add(ldif);
    }
    torvic::LocalRpcSession s(kSocket1, false, false);
    gContext.daemonSession = &s;
    gContext.configNamingContext = config();
    gContext.domainName = dc_.var("DC_DNS_DOMAIN");
    auto order = [](const std::string& tmpl) {
      std::vector<std::string> names;
      for (torvic::ADObject& ca : getIssuingCAs(tmpl)) {
        std::string name = ca.getString("name", "");
        // Only this test's services.
        if (name.rfind("IssueCA", 0) == 0) names.push_back(name + "@" + ca.getString("dNSHostName", ""));
      }
      return names;
    };
    std::set<std::vector<std::string>> seen;
    for (int i = 0; i < 20; ++i) {
      std::vector<std::string> got = order("Issue2");
      std::vector<std::string> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, (std::vector<std::string>{"IssueCA1@ca1.example.test",
                                                  "IssueCA2@ca2.example.test",
                                                  "IssueCA3@ca3.example.test"}));
      seen.insert(got);
    }
    // Twenty draws of three keys: one order throughout has odds below 1e-14.
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(order("Other2"), (std::vector<std::string>{"IssueCA3@ca3.example.test"}));
    // Filter characters in a name are one value, never a pattern.
    EXPECT_EQ(order("Odd(2)*"), (std::vector<std::string>{"IssueCA1@ca1.example.test"}));
    EXPECT_TRUE(order("Odd(2)").empty());
    EXPECT_TRUE(order("*").empty());
    EXPECT_TRUE(order("Unpublished2").empty());
    gContext.daemonSession = nullptr;
  });
}

}  // namespace
