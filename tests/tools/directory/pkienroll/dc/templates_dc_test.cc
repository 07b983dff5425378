// Template discovery and the auto-enrolment right against the test DC
// through the daemon program: templates added to the configuration
// partition with their access entries, read back for the computer and for
// a user, directly and through a group, with deny winning; the enrollment
// services that publish a template.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cert_verifier.h"
#include "pkienroll_context.h"
#include "platform/libmirx/ipc_connect.h"
#include "templates.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"
#include "tools/audit/tool_run.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace daemonrun;

const char kAutoEnroll[] = "a05b8cc2-17bc-4802-a710-e7c15ab866a2";
const char kEnroll[] = "0e10c968-78fb-11d2-90d4-00c04f79dc55";
// The schema's pKICertificateTemplate class.
const char kTemplateClass[] = "e5209ca2-3bba-11d2-90cc-00c04fd91ab1";

struct Tmpl {
  std::string name;
  std::vector<std::string> ekus;
  std::vector<std::string> aces;
};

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
  // Runs the ldb tool (ldbadd, ldbmodify) on `ldif` as the administrator.
  tooltest::Result ldb(const std::string& tool, const std::string& ldif) {
    // A file of this process's own: cases run side by side.
    char path[] = "/tmp/pkienroll_entry.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return tooltest::Result();
    close(fd);
    std::ofstream(path) << ldif;
    std::vector<std::string> argv{"/usr/bin/" + tool};
    for (const std::string& a : admin()) argv.push_back(a);
    argv.push_back(path);
    tooltest::Result r = tooltest::Run(argv);
    unlink(path);
    return r;
  }
  // Adds the entry unless it is there (the DC lives for the whole run).
  void add(const std::string& ldif) {
    tooltest::Result r = ldb("ldbadd", ldif);
    if (r.status != 0 && r.err.find("already exists") == std::string::npos &&
        r.out.find("already exists") == std::string::npos)
      ADD_FAILURE() << ldif << r.out << r.err;
  }
  // `schema` 3 templates carry `policies` as their RA application policies.
  void addTemplate(const std::string& name, const std::vector<std::string>& ekus,
                   const std::string& schema = "2", const std::string& policies = "") {
    // Recreated so its access entries are exactly the test's.
    std::vector<std::string> del{"/usr/bin/ldbdel"};
    for (const std::string& a : admin()) del.push_back(a);
    del.push_back(templateDn(name));
    tooltest::Run(del);
    std::string ldif = "dn: " + templateDn(name) + "\nobjectClass: pKICertificateTemplate\n";
    for (const std::string& e : ekus) ldif += "pKIExtendedKeyUsage: " + e + "\n";
    ldif += "revision: 100\nmsPKI-Template-Schema-Version: " + schema + "\nflags: 0\n";
    // One year valid, six weeks of overlap, as the directory stores them.
    ldif += "pKIExpirationPeriod:: AEA5hy7h/v8=\npKIOverlapPeriod:: AICmCv/e//8=\n";
    ldif += "msPKI-Minimal-Key-Size: 2048\n";
    if (!policies.empty()) ldif += "msPKI-RA-Application-Policies: " + policies + "\n";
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
  // The test templates with their access entries for the computer (host),
  // alice, the group admins and a group whose member is not alice; and the
  // enrollment service TestCA on ca1 publishing four of them.
  std::vector<Tmpl> publish(const std::string& host, const std::string& alice,
                            const std::string& admins, const std::string& stale) {
    std::string ghost = host.substr(0, host.rfind('-')) + "-987654";
    const std::string client = "1.3.6.1.5.5.7.3.2", server = "1.3.6.1.5.5.7.3.1",
                      codeSigning = "1.3.6.1.5.5.7.3.3";
    auto allow = [](const std::string& right, const std::string& sid) {
      return "(OA;;CR;" + right + ";;" + sid + ")";
    };
    auto deny = [](const std::string& right, const std::string& sid) {
      return "(OD;;CR;" + right + ";;" + sid + ")";
    };
    std::vector<Tmpl> tmpls = {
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
      addTemplate(t.name, t.ekus, t.name == "User2" ? "3" : "2",
                  t.name == "User2" ? "msPKI-Asymmetric-Algorithm`PZPWSTR`RSA`"
                                      "msPKI-Hash-Algorithm`PZPWSTR`SHA256"
                                    : "");
      for (const std::string& a : t.aces) ace(t.name, a);
    }
    // Inherited by every template from the container: alice's right there
    // never counts (InheritedOnly2 has no other entry for her).
    ace("", "(OA;CIIO;CR;" + std::string(kAutoEnroll) + ";" + kTemplateClass + ";" + alice + ")");

    add("dn: CN=TestCA,CN=Enrollment Services," + pks() +
        "\nobjectClass: pKIEnrollmentService\ndNSHostName: ca1.example.test\n"
        "certificateTemplates: Machine2\ncertificateTemplates: User2\n"
        "certificateTemplates: Denied2\ncertificateTemplates: Sign2\n");
    return tmpls;
  }
  // Starts the daemon, publishes the templates and records the computer's
  // SID where the program reads it; false when a SID is not found.
  bool startPublished();
};

std::string SidOf(torvic::LocalRpcSession& s, const std::string& filter, const std::string& base) {
  torvic::ADObjectList found = s.ldapSearch("", filter, base, {"objectSid"}, 2, 0, false);
  if (found.empty()) return std::string();
  return found.begin()->sid().toMSString();
}

// The SIDs of the computer, alice, the group admins and stalegroup.
void LookUpSids(const harness::TestDc& dc, std::string& host, std::string& alice,
                std::string& admins, std::string& stale) {
  torvic::LocalRpcSession s(kSocket1, false, false);
  host = SidOf(s, "(sAMAccountName=testhost$)", dc.baseDn());
  alice = SidOf(s, "(sAMAccountName=alice)", dc.baseDn());
  admins = SidOf(s, "(sAMAccountName=admins)", dc.baseDn());
  stale = SidOf(s, "(sAMAccountName=stalegroup)", dc.baseDn());
}

bool PkiTemplatesDc::startPublished() {
  Start();
  std::string host, alice, admins, stale;
  LookUpSids(dc_, host, alice, admins, stale);
  if (host.empty() || alice.empty() || admins.empty()) return false;
  publish(host, alice, admins, stale);
  std::ofstream("/var/ostrel/kset.hostsid") << host;
  return true;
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
    std::vector<Tmpl> tmpls = publish(host, alice, admins, stale);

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
    // The lookup by name: client or server authentication templates only,
    // one object or none.
    EXPECT_EQ(CertVerifier::getTemplate("Machine2").getString(kTemplateRevision, ""), "100");
    EXPECT_EQ(CertVerifier::getTemplate("User2").getString(AD_CN, ""), "User2");
    for (const char* missing : {"Sign2", "Nothing2", "*"}) {
      try {
        CertVerifier::getTemplate(missing);
        ADD_FAILURE() << missing;
      } catch (const torvic::NotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Template ") + missing + " not found");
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

// The program's passes against the test DC when no CA answers: the
// computer's pass asks TestCA for Machine2 only (Denied2 is denied, Sign2 is
// no authentication template), fails and leaves no files; a user with no
// template granted ends with its warning and 0; verify mode loads the
// context and ends with 0.
TEST_F(PkiTemplatesDc, ProgramPassesWithoutAnAnsweringCA) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    ASSERT_TRUE(startPublished());
    mkdir("/tmp/bob", 0700);
    ASSERT_EQ(chown("/tmp/bob", 10002, 10000), 0);

    programrun::Result m = programrun::RunProgram(PKIENROLL, {"-m", "-V"});
    EXPECT_EQ(m.status, 156) << m.err;
    for (const char* want :
         {"Checking certificate template Machine2 ...\n", "Request certificate from CA TestCA\n",
          "Certificate request failed: could not connect to CA [TestCA]: ",
          "Certificate not issued for template Machine2. Request(s) to 1 CA(s) attempted.\n",
          "No certificates exist or were created for the certificate templates retrieved.\n"})
      EXPECT_NE(m.err.find(want), std::string::npos) << want << "\n" << m.err;
    for (const char* never : {"Denied2", "Sign2", "User2"})
      EXPECT_EQ(m.err.find("Checking certificate template " + std::string(never)),
                std::string::npos)
          << never << "\n" << m.err;
    struct stat st;
    for (const char* file : {"/var/ostrel/certs/auto_Machine2.key",
                             "/var/ostrel/certs/auto_Machine2.cert",
                             "/var/ostrel/certs/auto_Machine2.chain"})
      EXPECT_NE(stat(file, &st), 0) << file;

    programrun::Result u =
        programrun::RunProgram(PKIENROLL, {"-u", "-i", "-d", "/tmp/bob"}, "", 10002);
    EXPECT_EQ(u.status, 0) << u.err;
    const std::string none = "No certificate templates were found\n";
    EXPECT_TRUE(u.err.size() >= none.size() &&
                u.err.compare(u.err.size() - none.size(), none.size(), none) == 0)
        << u.err;

    programrun::Result e = programrun::RunProgram(
        PKIENROLL, {"-e", "-n", "TestCA", "-s", "ca1.example.test", "-t", "Machine2"});
    EXPECT_EQ(e.status, 156) << e.err;
    EXPECT_EQ(e.err.rfind("Error while issuing a certificate for Machine2: could not connect to "
                          "CA [TestCA]: ",
                          0),
              0u)
        << e.err;
    EXPECT_NE(stat("/var/ostrel/certs/cert.key", &st), 0);

    programrun::Result x = programrun::RunProgram(PKIENROLL, {"-x"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
}

// The test CA (tests/servers/ca/ca_server.py) on ca1's address, started in
// the test's namespace with ca1's keytab; the CA's certificate in the
// certificate directory under its hash, as the checks look it up.
class TestCa {
 public:
  explicit TestCa(const harness::TestDc& dc) {
    char made[] = "/tmp/testca.XXXXXX";
    if (!mkdtemp(made)) return;
    dir_ = made;
    const std::string& dir = dir_;
    std::string script = OSTREL_SOURCE_DIR "/tests/servers/ca/ca_server.py";
    std::string keytab = dc.runDir() + "/ca1.keytab";
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      execl("/usr/bin/python3", "python3", "-B", script.c_str(), dir.c_str(), "127.0.2.1",
            keytab.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 300 && access((dir + "/ready").c_str(), F_OK) != 0; ++i) usleep(100000);
    ready_ = access((dir + "/ready").c_str(), F_OK) == 0;
  }
  ~TestCa() {
    if (pid_ > 0) {
      stopOcsp();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) tooltest::Run({"/bin/rm", "-rf", dir_});
  }
  bool ready() const { return ready_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void control(const std::string& name, const std::string& value) const {
    std::ofstream(path(name)) << value << "\n";
  }
  // A new responder on the index as it is now (or none after "ocsp" off);
  // true once it listens.
  bool reload() const {
    control("reload", "");
    for (int i = 0; i < 200 && access(path("reload").c_str(), F_OK) == 0; ++i) usleep(50000);
    return access(path("reload").c_str(), F_OK) != 0;
  }
  // The responder goes; the CA's revocation list stands in its place.
  bool stopOcsp() const {
    control("ocsp", "off");
    return reload();
  }
  // `openssl ca` as the CA's administrator runs it.
  tooltest::Result ca(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/openssl", "ca", "-config", path("ca.cnf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tooltest::Run(argv);
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct FileState {
  ino_t inode = 0;
  time_t mtime = 0;
  int mode = -1;
  std::string content;
};

FileState State(const std::string& path) {
  FileState f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return f;
  f.inode = st.st_ino;
  f.mtime = st.st_mtime;
  f.mode = static_cast<int>(st.st_mode & 07777);
  if (!S_ISREG(st.st_mode)) return f;
  std::ifstream in(path, std::ios::binary);
  f.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return f;
}

tooltest::Result Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tooltest::Run(argv);
}

// The computer's passes against the test CA: the first issues Machine2's
// certificate (and nothing for Denied2 or Sign2), the second keeps it;
// revoked (OCSP), revoked with the responder gone (the CRL), and a raised
// template revision each bring a new one. Then one certificate by name, and
// the answers that issue nothing.
TEST_F(PkiTemplatesDc, MachinePassesAgainstTheTestCA) {
  InDaemonNamespace(ZoneConf(dc_), [this] {
    ASSERT_TRUE(startPublished());
    TestCa ca(dc_);
    ASSERT_TRUE(ca.ready());
    const std::string dir = "/var/ostrel/certs/";
    mkdir(dir.c_str(), 0755);
    tooltest::Run({"/bin/cp", ca.path("ca.cert"), dir + "testca.pem"});
    ASSERT_EQ(Openssl({"rehash", dir}).status, 0);
    const std::string key = dir + "auto_Machine2.key", cert = dir + "auto_Machine2.cert",
                      chain = dir + "auto_Machine2.chain";

    programrun::Result first = programrun::RunProgram(PKIENROLL, {"-m", "-V"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("New certificate issued (" + cert + ")"), std::string::npos)
        << first.err;
    EXPECT_EQ(State(key).mode, 0400);
    EXPECT_EQ(State(cert).mode, 0444);
    EXPECT_EQ(State(chain).mode, 0444);
    EXPECT_EQ(daemonrun::ReadAll(ca.path("requests")), "Machine2 sha1WithRSAEncryption\n");
    tooltest::Result verify = Openssl({"verify", "-CAfile", ca.path("ca.cert"), cert});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    tooltest::Result text = Openssl({"x509", "-noout", "-text", "-in", cert});
    EXPECT_NE(text.out.find("1.3.6.1.4.1.311.21.7"), std::string::npos) << text.out;
    tooltest::Result pair = Openssl({"pkey", "-in", key, "-pubout"});
    tooltest::Result pub = Openssl({"x509", "-noout", "-pubkey", "-in", cert});
    EXPECT_EQ(pair.out, pub.out);

    // Still good: kept, files untouched.
    FileState before = State(cert), keyBefore = State(key);
    programrun::Result second = programrun::RunProgram(PKIENROLL, {"-m", "-V"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("    certificate is valid\n"), std::string::npos) << second.err;
    // The responder answered: no fall-back to the revocation lists.
    EXPECT_EQ(second.err.find("ocsp operation not performed"), std::string::npos) << second.err;
    EXPECT_EQ(State(cert).inode, before.inode);
    EXPECT_EQ(State(cert).content, before.content);
    EXPECT_EQ(State(key).content, keyBefore.content);

    // Each way a certificate stops being good brings a new one.
    struct Step {
      std::string what;
      std::function<void()> act;
    } steps[] = {
        {"revoked, OCSP answers",
         [&] {
           EXPECT_EQ(ca.ca({"-revoke", cert}).status, 0);
           EXPECT_TRUE(ca.reload());
         }},
        {"template revision raised",
         [&] {
           EXPECT_EQ(ldb("ldbmodify", "dn: " + templateDn("Machine2") +
                                          "\nchangetype: modify\nreplace: revision\n"
                                          "revision: 101\n")
                         .status,
                     0);
           ca.control("revision", "101");
         }},
        {"revoked, no responder, the CRL",
         [&] {
           EXPECT_TRUE(ca.stopOcsp());
           EXPECT_EQ(ca.ca({"-revoke", cert}).status, 0);
           EXPECT_EQ(ca.ca({"-gencrl", "-out", dir + "testca.crl"}).status, 0);
           EXPECT_EQ(Openssl({"rehash", dir}).status, 0);
         }},
    };
    for (const Step& step : steps) {
      FileState old = State(cert);
      step.act();
      programrun::Result r = programrun::RunProgram(PKIENROLL, {"-m", "-V"});
      EXPECT_EQ(r.status, 0) << step.what << "\n" << r.err;
      EXPECT_NE(r.err.find("    certificate is invalid, re-issue certificate\n"),
                std::string::npos)
          << step.what << "\n" << r.err;
      FileState now = State(cert);
      EXPECT_FALSE(now.content.empty()) << step.what;
      EXPECT_NE(now.content, old.content) << step.what;
      EXPECT_EQ(now.mode, 0444) << step.what;
    }

    // One certificate by name: a bundle its pass phrase opens; a pending
    // answer leaves no key.
    ca.control("mode", "issue");
    const std::vector<std::string> named{"-e", "-n", "TestCA", "-s", "ca1.example.test", "-t",
                                         "Machine2", "-d", dir};
    std::vector<std::string> bundle = named;
    bundle.insert(bundle.end(), {"-N", "named", "-p", "pw"});
    programrun::Result e = programrun::RunProgram(PKIENROLL, bundle);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "New certificate issued for template Machine2\n");
    EXPECT_EQ(State(dir + "named.p12").mode, 0400);
    tooltest::Result p12 = Openssl({"pkcs12", "-in", dir + "named.p12", "-passin", "pass:pw",
                                    "-nodes"});
    EXPECT_EQ(p12.status, 0) << p12.err;
    EXPECT_NE(p12.out.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(State(dir + "named.key").mode, -1);

    // Answers that issue nothing: each fails with its text, 156, and leaves
    // no key, certificate or chain.
    struct Answer {
      std::string mode, text;
    } answers[] = {
        {"pending", "CA response is Taken Under Submission"},
        {"denied", "CA response is Denied by Policy Module"},
        {"garbage", "A valid certificate was not returned from the CA"},
        {"fault", "certificate request failed on CA [TestCA]: RPC fault 0x1c010003"},
        {"cut", "certificate request failed on CA [TestCA]: "},
        {"lying", "certificate request failed on CA [TestCA]: "},
    };
    for (const Answer& a : answers) {
      ca.control("mode", a.mode);
      std::vector<std::string> args = named;
      args.insert(args.end(), {"-N", a.mode});
      programrun::Result r = programrun::RunProgram(PKIENROLL, args);
      EXPECT_EQ(r.status, 156) << a.mode << "\n" << r.err;
      EXPECT_EQ(r.err.rfind("Error while issuing a certificate for Machine2: " + a.text, 0), 0u)
          << a.mode << "\n" << r.err;
      for (const char* ext : {".key", ".cert", ".chain"})
        EXPECT_EQ(State(dir + a.mode + ext).mode, -1) << a.mode << ext;
    }
  }, [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR).passable(OSTREL_SOURCE_DIR); });
}

// alice's pass with her Kerberos cache: User2 (granted to her group, RSA
// with SHA256 by its policies) under her home's directory, made 0700;
// Ghost2 has no CA that publishes it, which fails nothing.
TEST_F(PkiTemplatesDc, UserPassAgainstTheTestCA) {
  const harness::DcAccount* account = dc_.user("alice");
  ASSERT_NE(account, nullptr);
  InDaemonNamespace(ZoneConf(dc_), [&, this] {
    ASSERT_TRUE(startPublished());
    TestCa ca(dc_);
    ASSERT_TRUE(ca.ready());
    mkdir("/home/alice", 0755);
    ASSERT_EQ(chown("/home/alice", 10001, 10000), 0);
    const std::string cache = "/tmp/krb5cc_10001";
    programrun::Result k = programrun::RunProgram(
        "/usr/bin/kinit", {"-c", cache, "alice@" + dc_.realm()}, account->password + "\n");
    ASSERT_EQ(k.status, 0) << k.err;
    ASSERT_EQ(chown(cache.c_str(), 10001, 10000), 0);

    programrun::Result u = programrun::RunProgram(PKIENROLL, {"-u", "-V"}, "", 10001);
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.err.rfind("Certificate directory [/home/alice/.quorvane/] was created.\n"
                          "user: alice\n",
                          0),
              0u)
        << u.err;
    EXPECT_NE(u.err.find("Hash algorithm = SHA256\n"), std::string::npos) << u.err;
    EXPECT_NE(u.err.find("No issuing CA found for template Ghost2.\n"), std::string::npos)
        << u.err;
    EXPECT_EQ(daemonrun::ReadAll(ca.path("requests")), "User2 sha256WithRSAEncryption\n");
    const std::string dir = "/home/alice/.quorvane/";
    EXPECT_EQ(State(dir).mode, 0700);
    EXPECT_EQ(State(dir + "autouser_User2.key").mode, 0400);
    EXPECT_EQ(State(dir + "autouser_User2.cert").mode, 0444);
    tooltest::Result subject = Openssl({"x509", "-noout", "-subject", "-in",
                                        dir + "autouser_User2.cert"});
    EXPECT_NE(subject.out.find("alice@"), std::string::npos) << subject.out;
  }, [this](harness::Isolated& iso) {
    iso.passable(OSTREL_BINARY_DIR).passable(OSTREL_SOURCE_DIR).tmpfs("/home");
    // alice as the host's password database knows her.
    std::string passwd = daemonrun::ReadAll("/etc/passwd");
    iso.file("/etc/passwd", passwd + "alice:x:10001:10000:Alice:/home/alice:/bin/bash\n");
  });
}

}  // namespace
