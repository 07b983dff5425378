// ktmanage without a domain controller: the tool object's parameter rules
// and command masks, the failure words and exit statuses, the keytab
// checks before a command, and the program's refusals of bad input on
// private hosts.
#include <gtest/gtest.h>
#include <ldap.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/common/std_capture.h"
#include "tools/directory/ktmanage/ktmanage.h"
#include "tools/directory/ktmanage/ktmanage_checks.h"
#include "ulmo/torvic_exception.h"

namespace {

using programrun::RunProgram;
using torvic::Ktmanage;

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const KtmanageException& e) {
    return e.rc();
  }
  return 0;
}

TEST(KtmanageObject, SecondCommandIsRefusedAndTheFirstStays) {
  Ktmanage kt;
  kt.setCommand(torvic::KTM_NEW);
  try {
    kt.setCommand(torvic::KTM_DELETE);
    ADD_FAILURE() << "second command accepted";
  } catch (const KtmanageException& e) {
    EXPECT_EQ(e.rc(), 2);
    EXPECT_STREQ(e.what(), "Only one command can be specifed at a time");
  }
  EXPECT_EQ(kt.getCommand(), torvic::KTM_NEW);
  EXPECT_EQ(kt.cmdToString(), "New Account");
}

TEST(KtmanageObject, PrincipalsAreSplitSortedAndChecked) {
  Ktmanage kt;
  kt.addPrincipal("b a\ta");
  EXPECT_EQ(kt.getPrincipals(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(kt.getFlags() & torvic::P_PRINCIPAL);

  Ktmanage gap;
  EXPECT_EQ(CodeOf([&] { gap.addPrincipal("http,,cifs"); }), 25);
  EXPECT_EQ(gap.getPrincipals(), (std::vector<std::string>{"http"}));
  EXPECT_FALSE(gap.getFlags() & torvic::P_PRINCIPAL);
}

TEST(KtmanageObject, CredentialSourceFollowsTheLastSetter) {
  Ktmanage a;
  a.setUser("alice");
  a.setCCNSource(torvic::CCN_MACHINE_CACHE);
  EXPECT_EQ(a.getCCNSource(), torvic::CCN_MACHINE_CACHE);
  Ktmanage b;
  b.setCCNSource(torvic::CCN_MACHINE_CACHE);
  b.setUser("alice");
  EXPECT_EQ(b.getCCNSource(), torvic::CCN_NEW_CACHE);
  EXPECT_EQ(b.getFlags() & (torvic::P_USER | torvic::P_MACHINE_CREDS),
            torvic::P_USER | torvic::P_MACHINE_CREDS);
}

TEST(KtmanageObject, AccountNameRefusals) {
  Ktmanage kt;
  EXPECT_EQ(CodeOf([&] { kt.setAccount(""); }), 4);
  EXPECT_TRUE(kt.getFlags() & torvic::P_ACCOUNT);
  Ktmanage self;
  EXPECT_EQ(CodeOf([&] { self.setAccount(self.getHostShortName().c_str()); }), 4);
  Ktmanage ok;
  EXPECT_EQ(CodeOf([&] { ok.setAccount("websvc"); }), 0);
  EXPECT_EQ(ok.getAccountShortName(), "websvc");
  Ktmanage host;
  EXPECT_EQ(host.getAccountVazName(), host.getHostVazName());
}

TEST(KtmanageObject, CacheUsersMustExist) {
  Ktmanage kt;
  try {
    kt.setCCacheUnixusers("root,nosuchuser");
    ADD_FAILURE();
  } catch (const KtmanageException& e) {
    EXPECT_EQ(e.rc(), 23);
    EXPECT_STREQ(e.what(), "Can't find users: nosuchuser");
  }
  EXPECT_FALSE(kt.getFlags() & torvic::P_CCACHE_UNIXUSERS);
  EXPECT_EQ(kt.getCCacheUnixusers(), "");
  EXPECT_EQ(CodeOf([&] { kt.setCCacheUnixusers("root,,root"); }), 23);
  EXPECT_EQ(CodeOf([&] { kt.setCCacheUnixusers("root, root"); }), 23);
  EXPECT_EQ(CodeOf([&] { kt.setCCacheUnixusers("root root"); }), 0);
  EXPECT_EQ(kt.getCCacheUnixusers(), "root root");
}

// A tool object with a command and parameters set by name.
struct Given {
  torvic::KTMCommand command;
  std::vector<std::string> given;  // parameter letters as on the command line
};

void Apply(Ktmanage& kt, const Given& s) {
  if (s.command != torvic::KTM_NONE) kt.setCommand(s.command);
  for (const std::string& g : s.given) {
    if (g == "account") kt.setAccount("websvc");
    else if (g == "container") kt.setContainer("CN=Users");
    else if (g == "keytab") kt.setKeyTab("/tmp/k.kt");
    else if (g == "srckeytab") kt.setSrcKeyTab("/tmp/s.kt");
    else if (g == "principal") kt.addPrincipal("http");
    else if (g == "user") kt.setUser("alice");
    else if (g == "password") kt.setPassword("pw");
    else if (g == "newpassword") kt.setNewPassword("pw2");
    else if (g == "local") kt.setLocal();
    else if (g == "localconfig") kt.setLocalConfig();
    else if (g == "prompt") kt.setAllowPrompt();
    else if (g == "verbose") kt.setVerbose();
    else if (g == "ignore") kt.setIgnoreRisk();
    else if (g == "gc") kt.setGCServer("gc1");
    else if (g == "des") kt.setDES();
    else ADD_FAILURE() << "unknown parameter " << g;
  }
}

TEST(KtmanageObject, RequiredParameters) {
  const struct {
    Given setup;
    int code;
  } cases[] = {
      {{torvic::KTM_NEW, {"account", "container", "keytab"}}, 0},
      {{torvic::KTM_NEW, {"account", "keytab"}}, 3},
      {{torvic::KTM_ADOPT, {"account", "keytab"}}, 0},
      {{torvic::KTM_ADOPT, {"account", "keytab", "local"}}, 3},
      {{torvic::KTM_ADOPT, {"account", "keytab", "local", "newpassword"}}, 0},
      {{torvic::KTM_ADOPT, {"account", "keytab", "local", "prompt"}}, 0},
      {{torvic::KTM_DELETE, {}}, 3},
      {{torvic::KTM_COPY, {"principal", "keytab"}}, 3},
      {{torvic::KTM_COPY, {"principal", "keytab", "srckeytab"}}, 0},
      {{torvic::KTM_ADDSPN, {}}, 3},
      {{torvic::KTM_DELSPN, {"principal"}}, 0},
      {{torvic::KTM_CHANGE_PASSWORD, {"local"}}, 3},
      {{torvic::KTM_CHANGE_PASSWORD, {}}, 0},
      {{torvic::KTM_RESET, {}}, 0},
      {{torvic::KTM_PWDTIME, {}}, 0},
      {{torvic::KTM_NONE, {}}, 1},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    Apply(kt, c.setup);
    EXPECT_EQ(CodeOf([&] { kt.chkRequiredParams(); }), c.code) << kt.cmdToString();
  }
  Ktmanage kt;
  kt.setCommand(torvic::KTM_NEW);
  try {
    kt.chkRequiredParams();
  } catch (const KtmanageException& e) {
    EXPECT_STREQ(e.what(), "Cannot execute command New Account: missing parameters");
  }
}

TEST(KtmanageObject, UnneededParameters) {
  const struct {
    Given setup;
    std::string want;
  } cases[] = {
      {{torvic::KTM_PWDTIME, {"verbose"}}, "Verbose"},
      {{torvic::KTM_PWDTIME, {"ignore", "prompt"}}, ""},
      {{torvic::KTM_NEW, {"account", "container", "keytab", "gc", "des"}}, ""},
      {{torvic::KTM_COPY, {"principal", "keytab", "srckeytab", "user", "account"}}, "Account, User"},
      {{torvic::KTM_CHANGE_PASSWORD, {"user", "password"}}, "User, Password"},
      {{torvic::KTM_CHANGE_PASSWORD, {"account", "user", "password"}}, ""},
      {{torvic::KTM_ADOPT, {"account", "keytab", "local", "localconfig", "user"}}, "Local Config"},
      {{torvic::KTM_ADOPT, {"account", "keytab", "localconfig", "user"}}, "User"},
      {{torvic::KTM_DELETE, {"account", "principal", "srckeytab"}}, "Principal, Source Keytab"},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    Apply(kt, c.setup);
    EXPECT_EQ(kt.chkUnneededParams(), c.want) << kt.cmdToString();
  }
  // The host's own password change uses the machine's credentials.
  Ktmanage kt;
  kt.setCommand(torvic::KTM_CHANGE_PASSWORD);
  kt.setUser("alice");
  EXPECT_EQ(kt.chkUnneededParams(), "User");
  EXPECT_EQ(kt.getCCNSource(), torvic::CCN_MACHINE_CACHE);
}

TEST(KtmanageObject, ExecuteWithoutCommand) {
  Ktmanage kt;
  try {
    kt.execute();
    ADD_FAILURE();
  } catch (const KtmanageException& e) {
    EXPECT_EQ(e.rc(), 1);
    EXPECT_STREQ(e.what(), "No command was specified");
  }
}

// The report of `thrown`: status and standard error.
struct Reported {
  int status;
  std::string err;
};

Reported Report(const Ktmanage& kt, const std::function<void()>& thrown) {
  Reported r{-1, ""};
  r.err = dircli_test::Stderr([&] {
    try {
      thrown();
    } catch (...) {
      r.status = ktmanage::ReportCommandFailure(kt);
    }
  });
  return r;
}

template <typename E>
std::function<void()> Throw(int code, const char* text = "text") {
  return [=] { throw E(code, text, __FILE__, __LINE__, "E"); };
}

TEST(KtmanageFailure, WordsAndStatusByClassAndCode) {
  Ktmanage kt;
  kt.setAccount("websvc");
  kt.setUser("alice");
  kt.setContainer("OU=Bad");
  kt.setCurPrincipal("alice@EXAMPLE.TEST");
  const struct {
    std::function<void()> thrown;
    int status;
    std::string err;
  } cases[] = {
      {Throw<KtmanageException>(4), 22,
       "Error: Account already exists and is active.\nUse --force option to clear an existing account "
       "and start over.\nUse --addspn option to add to an existing account\n"},
      {Throw<KtmanageException>(7, "http/web1"), 166, "Error: You cannot add a SPN that already exists: http/web1.\n"},
      {Throw<KtmanageException>(22, "dir bad"), 176, "Error: dir bad\n      Use --ignore to bypass this check.\n"},
      {Throw<KtmanageException>(26, "bad type"), 156, "Error: bad type\n"},
      {Throw<KtmanageException>(99, "plain"), 6, "plain\n"},
      {Throw<BaseException>(1004), 19, "Error: Invalid user or password\n"},
      {Throw<BaseException>(1039), 59, "Password change is in progress. Run ktmanage -t for updates\n"},
      {Throw<BaseException>(1009), 27,
       "Error: alice@EXAMPLE.TEST does not have permission to set the password for websvc.\n"
       "Adjust the privilege settings for 'websvc' or retry with a more privileged principal.\n"},
      {Throw<BaseException>(1022), 26, "Error: Invalid container 'OU=Bad' specified in argument.\n"},
      {Throw<LDAPException>(LDAP_CONSTRAINT_VIOLATION), 57, "Error: SPN violates Active Directory constraint.\n"},
      {Throw<LDAPException>(LDAP_INSUFFICIENT_ACCESS), 27,
       "Error: alice@EXAMPLE.TEST  does not have sufficient permissions to create or change an account.\n"},
      {Throw<KerberosException>(KRB5KDC_ERR_PREAUTH_FAILED), 19, "Error: Invalid user or password\n"},
      {Throw<KerberosException>(KRB5KDC_ERR_KEY_EXP), 24, "Error: alice's password has expired.\n"},
      {Throw<KerberosException>(KRB5KRB_AP_ERR_SKEW), 28,
       "Error: Clock skew too great between this machine and the domain controller.\n"
       "Please enable NTP or synchronize this system's time to the domain controller\n"},
      {Throw<torvic::BadDataException>(1, "odd"), 6, "Error: odd\n"},
      {Throw<torvic::IOException>(static_cast<int>(0xC0000044u)), 39,
       "Error: The current user has reached the number of computers which may be \n"
       "added to the domain.  Please use a different user name, or have the Active \n"
       "Directory administrator grant further access rights.\n"},
      {[] { throw std::runtime_error("standard"); }, 6, "standard\n"},
      {[] { throw 42; }, 6, "Internal error.  Unexpected exception type\n"},
  };
  for (const auto& c : cases) {
    Reported r = Report(kt, c.thrown);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // The host's own credentials are named as this machine.
  Ktmanage machine;
  machine.setAccount("websvc");
  machine.setCCNSource(torvic::CCN_MACHINE_CACHE);
  Reported r = Report(machine, Throw<BaseException>(1009));
  EXPECT_EQ(r.err.rfind("Error: This machine does not have permission", 0), 0u) << r.err;
}

// A private directory for keytab files.
class KeytabDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    kt_ = tmp_.sub("s.kt");
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  harness::TempDir tmp_;
  std::string dir_, kt_;
};

TEST_F(KeytabDir, CreateChecks) {
  const struct {
    bool keytab, backup, force;
    int status;
    std::string keytabAfter, backupAfter;  // "-" for no file
  } cases[] = {
      {false, false, false, 0, "-", "-"},
      {true, false, false, 158, "old", "-"},
      {true, false, true, 0, "-", "old"},
      // An older backup is never overwritten.
      {true, true, true, 158, "old", "older"},
  };
  for (const auto& c : cases) {
    unlink(kt_.c_str());
    unlink((kt_ + ".tmp").c_str());
    if (c.keytab) Write(kt_, "old");
    if (c.backup) Write(kt_ + ".tmp", "older");
    Ktmanage kt;
    kt.setKeyTab(kt_.c_str());
    if (c.force) kt.setForce();
    std::string err = dircli_test::Stderr([&] { EXPECT_EQ(ktmanage::KeyTabCreateChecks(kt), c.status); });
    auto content = [&](const std::string& p) { return access(p.c_str(), F_OK) == 0 ? Read(p) : "-"; };
    EXPECT_EQ(content(kt_), c.keytabAfter) << c.status << err;
    EXPECT_EQ(content(kt_ + ".tmp"), c.backupAfter) << c.status << err;
    if (c.backup) {
      EXPECT_NE(err.find(kt_ + ".tmp"), std::string::npos) << err;
    }
  }
}

TEST_F(KeytabDir, CreateCheckRefusesAPathThatCannotBeMade) {
  Ktmanage kt;
  kt.setKeyTab((dir_ + "/no/such/dir/s.kt").c_str());
  std::string err = dircli_test::Stderr([&] { EXPECT_EQ(ktmanage::KeyTabCreateChecks(kt), 159); });
  EXPECT_NE(err.find("Error: Illegal/Invalid keytab file name or path: "), std::string::npos);
}

TEST_F(KeytabDir, RestorePutsTheBackupBackOnlyWhenTheKeytabIsMissing) {
  Ktmanage kt;
  kt.setKeyTab(kt_.c_str());
  Write(kt_ + ".tmp", "old");
  Write(kt_, "new");
  ktmanage::RestoreKeyTab(kt);
  EXPECT_EQ(Read(kt_), "new");
  unlink(kt_.c_str());
  ktmanage::RestoreKeyTab(kt);
  EXPECT_EQ(Read(kt_), "old");
  EXPECT_NE(access((kt_ + ".tmp").c_str(), F_OK), 0);
}

TEST_F(KeytabDir, ExistenceChecks) {
  Write(dir_ + "/have.kt", "x");
  const struct {
    torvic::KTMCommand command;
    std::string keytab, src;
    int status;
  } cases[] = {
      {torvic::KTM_COPY, dir_ + "/o.kt", "", 159},
      {torvic::KTM_COPY, dir_ + "/o.kt", dir_ + "/none.kt", 159},
      {torvic::KTM_COPY, dir_ + "/o.kt", dir_ + "/have.kt", 0},
      {torvic::KTM_ADDSPN, dir_ + "/none.kt", "", 159},
      {torvic::KTM_ADDSPN, dir_ + "/have.kt", "", 0},
  };
  for (const auto& c : cases) {
    Ktmanage kt;
    kt.setCommand(c.command);
    kt.setAccount("websvc");
    kt.setKeyTab(c.keytab.c_str());
    if (!c.src.empty()) kt.setSrcKeyTab(c.src.c_str());
    dircli_test::Stderr([&] {
      EXPECT_EQ(c.command == torvic::KTM_COPY ? ktmanage::SrcKeyTabExistsChecks(kt)
                                              : ktmanage::KeyTabExistsChecks(kt),
                c.status)
          << c.keytab << " " << c.src;
    });
  }
}

// ProceedAnyway in a child reading `input`: its answer and its output.
std::pair<bool, std::string> Ask(const std::string& input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {false, "pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    _exit(ktmanage::ProceedAnyway("Go?") ? 0 : 1);
  }
  close(in[0]);
  close(out[1]);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {false, "write"};
  close(in[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

TEST(KtmanageChecks, ProceedAnywayAnswers) {
  const struct {
    std::string input;
    bool want;
    size_t questions;
  } cases[] = {
      {"y\n", true, 1}, {"N\n", false, 1}, {"", false, 1}, {"x\ny", true, 3}, {"x", false, 2},
  };
  const std::string q = "Go?  Proceed anyway (Y/N)? ";
  for (const auto& c : cases) {
    auto [got, out] = Ask(c.input);
    EXPECT_EQ(got, c.want) << c.input;
    size_t n = 0;
    for (size_t p = out.find(q); p != std::string::npos; p = out.find(q, p + 1)) ++n;
    EXPECT_EQ(n, c.questions) << c.input << out;
  }
}

// A host with no daemon and no DNS answer.
harness::Isolated Host(bool joined) {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").passable(OSTREL_BINARY_DIR);
  iso.hostname("ktbad01");
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  iso.file("/etc/ostrel/ostrel.conf", "");
  if (joined) {
    iso.file("/var/ostrel/kset.domain", "example.test");
    iso.file("/var/ostrel/kset.host", "ktbad01.example.test");
  }
  return iso;
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error holds this
  int uid = -1;
  std::string out = "";  // standard output holds this
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    programrun::Result r = RunProgram(KTMANAGE, c.args, "", c.uid);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << line << "\n" << r.out;
  }
}

TEST(KtmanageProgram, BadInput) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Host(true);
  EXPECT_TRUE(iso.run([] {
    RunCases({
        {{}, 7, "", -1, "usage:\n  ktmanage -n [optional params]"},
        {{"-h", "-n", "-D"}, 0, "", -1, "  -h, --help            Print this help information and exit.\n"},
        {{"-v", "-n"}, 0, "", -1, "Ostrel "},
        {{"--help"}, 0, "", -1,
         "  -S, --samname         VAZ (pre-Win 2K) account name. Maximum of 20 characters\n"
         "                        is allowed for VAZAccountName.\n"},
        {{"-h"}, 0, "", -1,
         "ktmanage provides a mechanism to edit the Hestrane keytab\n"
         "file and synchronizes the changes with Active Directory.\nusage:\n"},
        {{"-n", "-D"}, 7, "Error: Bad Command Line Argument: Only one command can be specifed at a time\n"},
        {{"-n", "-S", "abcdefghijklmnopqrstu", "-c", "CN=Users", "-K", "/tmp/x.kt", "svc"}, 47,
         "Error: VAZ Account name must be 20 characters or less.\n"},
        {{"-n", "-e", "bogus", "svc"}, 156,
         "The encryption type 'bogus' is not valid or supported\n"
         "Error: Encryption type 'bogus' is invalid or not supported.\n"},
        {{"-n", "-K", "", "svc"}, 157, "Error: Keytab name is invalid.\n"},
        {{"-o", "-b", ""}, 157, "Error: Source keytab name is invalid.\n"},
        {{"-C", "-m"}, 9, "Error: Only root can use machine credentials.\n", 65534},
        {{"-a", "-P", "http", "-d", "a@b"}, 7, "Error: domain name contains @ character\n"},
        {{"-C", "svc1", "svc2"}, 7, "Error: Too many non-option arguments.\n"},
        {{"-Z", "-n", "svc"}, 7, "Invalid option -Z \n"},
        {{"-t", "-V"}, 7, "Unneeded parameter(s): 'Verbose'.  Please remove them and try again.\n"},
        {{"-a", "-P", "http,,cifs"}, 7, "Error: Bad Command Line Argument: The principal name is empty.\n"},
        {{"-n", "-O", "root,nosuchuser"}, 7, "Error: Bad Command Line Argument: Can't find users: nosuchuser\n"},
        {{"-n", "svc"}, 6, "Error: Cannot execute command New Account: missing parameters\n"},
        {{"-K", "/tmp/x.kt"}, 7, "Error: You must specify a command. Run ktmanage -h for help.\n"},
        {{"-n", "-M", "-S", "SVC", "-c", "CN=Users", "-K", "/tmp/x.kt", "svc"}, 29,
         "Error: VAZAccountname for computer object must end with '$'.\n"},
        {{"-C", "-K", "/tmp/x.kt"}, 9, "Non-root users cannot make changes to the system account\n", 65534},
        {{"-C", "svc"}, 9, "A writable keytab file is a required parameter for non-root users\n", 65534},
        {{"-C", "svc", "-K", "/etc/krb5.keytab"}, 9,
         "The system keytab file cannot by modified by non-root users\n", 65534},
    });
    // The summary line is never written for these refusals.
    programrun::Result r = RunProgram(KTMANAGE, {"-n", "-D"});
    EXPECT_EQ(r.out, "");
  }));
}

TEST(KtmanageProgram, EveryCommandNeedsAJoinedHost) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host(false).run([] {
    RunCases({
        {{"-o", "-P", "http", "-K", "/tmp/o.kt", "-b", "/tmp/s.kt"}, 10, "The computer is not joined to the domain\n"},
        {{"-t"}, 10, "The computer is not joined to the domain\n"},
        {{"-K", "/tmp/x.kt"}, 10, "The computer is not joined to the domain\n"},
    });
  }));
}

TEST(KtmanageProgram, NoDnsRecordOfTheDomain) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host(true).run([] {
    RunCases({
        {{"-t"}, 18,
         "Cannot find an Active Directory domain named 'example.test' in DNS or /etc/ostrel/ostrel.conf.\n"},
    });
  }));
}

}  // namespace
