// rolestat's table helpers and reports over rules fed to the rules library
// directly (no daemon): wrapping, columns, the message truncation and the
// report layouts that decide what a user sees.
#include "tools/directory/rolestat/report_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "authz/brulo/rules/brulo_clock.h"
#include "tests/tools/directory/common/std_capture.h"
#include "tools/directory/rolestat/reports.h"

namespace {

using dircli_test::Capture;

TEST(WrapString, Cases) {
  struct Case {
    std::string text;
    unsigned int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc def", 5, {"abc ", "def"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"a\nb", 5, {"a", "b"}},
      {"a\r\n\nb", 5, {"a", "b"}},
      {"     ", 4, {}},
      {"\t x", 4, {"x"}},
      {"abc", 0, {}},
      {"", 5, {}},
      {"abcde fg", 5, {"abcde", "fg"}},
      {"System   Search", 9, {"System   ", "Search"}},
      {"aaaaaaaaaaaaaaaaaaaa", 15, {"aaaaaaaaaaaaaaa", "aaaaa"}},
      {"a\tb", 5, {"a b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines{"stale"};
    WrapString(c.text, lines, c.width);
    EXPECT_EQ(lines, c.lines) << "\"" << c.text << "\" at " << c.width;
  }
}

TEST(CompleteStrings, PadsToLongest) {
  std::vector<std::string> a{"1", "2", "3"}, b{"x"}, c;
  std::vector<std::vector<std::string>*> columns{&a, &b, &c};
  CompleteStrings(columns);
  EXPECT_EQ(b, (std::vector<std::string>{"x", "", ""}));
  EXPECT_EQ(c.size(), 3u);
}

TEST(ReportTable, HeadingSeparatorAndWrappedRow) {
  ReportColumn name("Role Name", 16, 15, 15), avail("Avail", 5, 5, 5),
      rsh("Restricted Env", 15, 14, 14);
  ReportTable table{&name, &avail, &rsh};
  std::string out = Capture([&] {
    PrintHeading(table);
    PrintSeparator(table);
    name.set("twentycharacterslong");
    avail.set("Yes");
    rsh.set("None");
    PrintRows(table);
    fflush(stdout);
  }).out;
  EXPECT_EQ(out,
            "  Role Name        Avail Restricted Env \n"
            "  ---------------  ----- -------------- \n"
            "  twentycharacter  Yes   None           \n"
            "  slong                                 \n");
}

TEST(Messages, DiagAndErrorTruncation) {
  const std::string longText(3000, 'x');
  gDiag = false;
  EXPECT_EQ(Capture([] { Diag("hidden %s", "%s"); }).out, "");
  gDiag = true;
  dircli_test::Captured c = Capture([&] {
    Diag("name %s", "%s:x");
    Diag("%s", longText.c_str());
    fflush(stdout);
  });
  EXPECT_EQ(c.out, "name %s:x\n\n" + longText.substr(0, 2047) +
                       "\n...(Diag information is too long, truncated.)\n");
  gDiag = false;
  c = Capture([&] {
    Error("%s", longText.c_str());
    Error("short %d", 5);
    fflush(stdout);
    fflush(stderr);
  });
  EXPECT_EQ(c.err, longText.substr(0, 2047) + "\nshort 5\n");
  EXPECT_EQ(c.out, "...(Error message is too long, truncated.)\n");
}

TEST(ReportText, SearchPathAndLists) {
  EXPECT_EQ(MapSearchPath("USERPATH"), "User");
  EXPECT_EQ(MapSearchPath("SYSTEMPATH"), "System");
  EXPECT_EQ(MapSearchPath("SYSTEMSEARCHPATH"), "System   Search");
  EXPECT_EQ(MapSearchPath("/opt/bin"), "/opt/bin");
}

// Rules handed to the library without a daemon.
class RulesReports : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    brulo::SetBruloClock([] { return static_cast<time_t>(1704276000); });  // Wed 10:00
    brulo::BruloInterface::SetRolesQuery([this](const brulo::BruloInterface&) {
      torvic::ADObjectList list;
      for (const torvic::ADObject& r : records_) list.insert(r);
      return list;
    });
    brulo::BruloInterface::SetNameQuery(
        [](const std::string& p, const std::string&) { return p; });
    gVerbose = gVerboseAll = gDiag = gShowPjssh = false;
  }
  void TearDown() override {
    brulo::BruloInterface::SetRolesQuery(nullptr);
    brulo::BruloInterface::SetNameQuery(nullptr);
    brulo::SetBruloClock(nullptr);
    gVerbose = gVerboseAll = gDiag = gShowPjssh = false;
  }
  static torvic::ADObject Rec(const char* tname) {
    torvic::ADObject r{std::string()};
    r["tname"] = tname;
    return r;
  }
  void Header(int version) {
    torvic::ADObject h{std::string()};
    h["version"] = version;
    h["offline"] = false;
    records_.push_back(h);
  }
  void Role(const std::string& name, const std::string& rsh, unsigned int sysrights = 0,
            const std::string& ptype = "u") {
    torvic::ADObject r = Rec("a");
    r["name"] = name;
    r["principal"] = "alice";
    r["principal_type"] = ptype;
    r["rsh"] = rsh;
    r["sysrights"] = static_cast<int>(sysrights);
    records_.push_back(r);
  }
  void Pam(const std::string& role, unsigned int op, const std::string& app) {
    torvic::ADObject r = Rec("p");
    r["rname"] = role;
    r["operation"] = static_cast<int>(op);
    r["name"] = app;
    r["application"] = app;
    records_.push_back(r);
  }
  void Cmd(const std::string& role, unsigned int op, const std::string& name,
           const std::string& cmd, const std::string& runas, const std::string& shrunas,
           int priority) {
    torvic::ADObject r = Rec("c");
    r["rname"] = role;
    r["operation"] = static_cast<int>(op);
    r["name"] = name;
    r["cmd"] = cmd;
    r["rolerun_runas"] = runas;
    r["roleshell_runas"] = shrunas;
    r["priority"] = priority;
    r["path"] = "SYSTEMSEARCHPATH";
    records_.push_back(r);
  }
  RulesPtr Rules() { return brulo::BruloInterface::GetPtr(std::string("all users"), false); }
  // Everything loaded, unlinked at the end of the scope.
  struct Loaded {
    std::vector<brulo::RightPtr> rights;
    std::vector<brulo::RolePtr> roles;
    std::vector<brulo::RoleAssignmentPtr> assignments;
    explicit Loaded(RulesPtr& rules) { rules->getAll(rights, roles, assignments); }
    ~Loaded() {
      brulo::Right::ReleaseAssociations(rights);
      brulo::Role::ReleaseAssociations(roles);
      brulo::RoleAssignment::ReleaseAssociations(assignments);
    }
  };

  std::vector<torvic::ADObject> records_;
};

TEST_F(RulesReports, NoRolesShowsTheNoRolesLineOnly) {
  Header(1);
  RulesPtr rules = Rules();
  std::vector<brulo::RolePtr> roles;
  std::string out = Capture([&] {
    OutputRoles(rules, roles, false);
    fflush(stdout);
  }).out;
  EXPECT_EQ(out,
            "  Role Name        Avail Restricted Env \n"
            "  ---------------  ----- -------------- \n"
            "  (all users has no roles assigned)\n");
}

TEST_F(RulesReports, PamPassesSplitSshRights) {
  Header(1);
  Role("web", "");
  Pam("web", 0x02000001, "sshd");
  Pam("web", 0x02000002, "pjssh-shell");
  RulesPtr rules = Rules();
  Loaded all(rules);
  std::vector<brulo::RightPtr>& rights = all.rights;
  std::string out = Capture([&] {
    OutputPamApps(rules, rights);
    EXPECT_TRUE(gShowPjssh);
    OutputPamApps(rules, rights);
    EXPECT_FALSE(gShowPjssh);
    fflush(stdout);
  }).out;
  EXPECT_EQ(out,
            "  PAM Application  Avail Source Roles         \n"
            "  ---------------  ----- -------------------- \n"
            "  sshd             Yes   web                  \n"
            "  SSH Rights       Avail Source Roles         \n"
            "  ---------------  ----- -------------------- \n"
            "  pjssh-shell      Yes   web                  \n");
}

TEST_F(RulesReports, RestrictedShellGroupsByEnvironmentAndPriority) {
  Header(1);
  Role("zrole", "zenv");
  Role("arole", "aenv");
  Role("plain", "");
  Role("emptyenv", "nothing");
  Cmd("zrole", 0x04000001, "late", "/bin/b", "", "root", 50);
  Cmd("zrole", 0x04000002, "early", "/bin/a", "", "$", 10);
  Cmd("arole", 0x04000003, "a1", "/bin/c", "", "$,root", 1);
  Cmd("plain", 0x04000004, "loose", "/bin/d", "", "$", 1);
  Cmd("arole", 0x01000005, "priv", "/usr/bin/id", "$", "", 1);
  RulesPtr rules = Rules();
  Loaded all(rules);
  std::vector<brulo::RightPtr>& rights = all.rights;
  RshGroups groups = GroupRoleshellCommands(rules, rights);
  std::vector<std::string> order;
  for (auto& g : groups) {
    order.push_back(g.first);
    for (brulo::Command* c : g.second) order.push_back(" " + c->strippedname());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", " loose", "aenv", " a1", "nothing", "zenv",
                                             " early", " late"}));
  std::string out = Capture([&] {
    OutputRoleshellCommands(rules, rights);
    OutputPrivCommands(rules, rights);
    fflush(stdout);
  }).out;
  EXPECT_NE(out.find("Commands in restricted environment: \n"), std::string::npos) << out;
  EXPECT_NE(out.find("  (no commands have been configured for nothing)\n\n"), std::string::npos);
  // "$" alone is "self"; a list holding "$" stays as it is.
  EXPECT_NE(out.find("  early            Yes   /bin/a                self       \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  a1               Yes   /bin/c                $,root     \n"),
            std::string::npos);
  EXPECT_NE(out.find("Privileged commands:\n  Name             Avail Command               Source "
                     "Roles         \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  priv             Yes   /usr/bin/id           arole                \n"),
            std::string::npos);
  // Verbose: the search path wraps onto a second line of the row.
  gVerbose = true;
  out = Capture([&] {
    OutputPrivCommands(rules, rights);
    fflush(stdout);
  }).out;
  EXPECT_NE(out.find(" System    "), std::string::npos) << out;
  EXPECT_NE(out.find(" Search    "), std::string::npos) << out;
}

TEST_F(RulesReports, FormatDumpVersionsAndSeparators) {
  Header(2);
  Role("login", "", 0x209);
  Role("shell", "senv", 0x0);
  Pam("login", 0x02000001, "sshd");
  Pam("login", 0x02000002, "a:b");
  Cmd("shell", 0x04000001, "sh1", "/bin/a", "", "$", 1);
  Cmd("login", 0x01000002, "pr1", "/bin/b", "root", "", 1);
  RulesPtr rules = Rules();
  Loaded all(rules);
  std::vector<brulo::RightPtr>& rights = all.rights;
  std::string out = Capture([&] {
    OutputBruloFormat(rules, all.roles, rights, false, true, true, true, true, false);
    fflush(stdout);
  }).out;
  EXPECT_EQ(out.find("all users:ROLE:Local User:No\nall users:ROLE:Role Name:login\n"), 0u)
      << out;
  EXPECT_NE(out.find("all users:ROLE:NEXT:========\nall users:ROLE:Role Name:shell\n"),
            std::string::npos);
  EXPECT_NE(out.find("all users:ROLE:Effective rights:Password login,Allow normal shell,Visible\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("all users:ROLE:Quorvane MFA Service Authentication:required\n"),
            std::string::npos);
  // The PAM group starts without a NEXT line; a ":" in a value is not escaped.
  EXPECT_EQ(out.find("all users:PAM:NEXT"), out.find("all users:PAM:NEXT:========\nall users:PAM:Name:a:b"));
  EXPECT_LT(out.find("all users:PAM:Name:sshd"), out.find("all users:PAM:NEXT"));
  // Sandboxed, version 2: only the restricted-shell records.
  EXPECT_NE(out.find("all users:CMD:Restricted Environment:Yes\n"), std::string::npos);
  EXPECT_NE(out.find("all users:CMD:Run As:self\n"), std::string::npos);
  EXPECT_EQ(out.find("pr1"), std::string::npos);
  // Every line has the key, a label and a value.
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(start, end - start);
    EXPECT_GE(std::count(line.begin(), line.end(), ':'), 3) << line;
    start = end + 1;
  }
}

// Two assignments of one role: two lines in the verbose Avail, Effective and
// Expires cells, one line for the role in the short table; a local
// principal gets no effective-rights section.
TEST_F(RulesReports, RoleWithTwoAssignments) {
  Header(2);
  Role("ops", "", 0x209);
  Role("ops", "", 0x209, "g");
  records_.back()["end"] = 1;  // expired in 1970
  RulesPtr rules = Rules();
  Loaded all(rules);
  std::string shortTable = Capture([&] {
    OutputRoles(rules, all.roles, true);
    fflush(stdout);
  }).out;
  gVerbose = true;
  std::string verbose = Capture([&] {
    OutputRoles(rules, all.roles, false);
    fflush(stdout);
  }).out;
  EXPECT_NE(shortTable.find("  ops              Yes   None           \n"), std::string::npos)
      << shortTable;
  EXPECT_EQ(shortTable.find("Effective rights:"), std::string::npos);
  EXPECT_NE(shortTable.find("\n    Quorvane MFA Service required for login:\n\tRequired\n"),
            std::string::npos);
  EXPECT_NE(verbose.find("  ops              Yes   None            Immediate             Never"),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("\n                   No                    Immediate             Thu Jan "
                         " 1 00:00:01 "),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("\n    Effective rights:\n\tPassword login\n\tAllow normal shell\n"
                         "\tVisible\n"),
            std::string::npos);
}

}  // namespace
