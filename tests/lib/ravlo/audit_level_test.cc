#include "ravlo/audit_level.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "ravlo/vn_auditlevel.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace {

using ravlotest::Spit;

TEST(AuditLevel, LevelTexts) {
  const struct {
    std::string text;
    int level;
  } cases[] = {{"AUDIT_REQUIRED", 2}, {"audit_if_possible", 0}, {"No_Audit", 1},
               {"use_sysrights", 3},  {"0", 0},                 {"1", 1},
               {"2", -1},             {"7abc", -1},             {std::string(1025, 'a'), -1},
               {"", -1},              {"bogus", -1}};
  for (const auto& c : cases) EXPECT_EQ(QVMStringToAuditLevel(c.text.c_str()), c.level) << c.text;
  EXPECT_EQ(QVMStringToAuditLevel(nullptr), -1);
  EXPECT_STREQ(QVMAuditLevelToString(5), "not_set");
  EXPECT_STREQ(QVMAuditLevelToString(-1), "not_set");
  EXPECT_STREQ(QVMAuditLevelToString(3), "use_sysrights");
  EXPECT_EQ(stringToUserType("LocalUser"), 1);
  EXPECT_EQ(stringToUserType("ADUSER"), 2);
  EXPECT_EQ(stringToUserType("x"), 0);
}

TEST(AuditLevel, NormalizeEntries) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a::b", "a:$:b"},       {"a:  :b", "a:$:b"}, {"a:::b", "a:$:$:b"},
               {" a : b ", "a:b"},      {":no_audit", ":no_audit"},
               {"::x", "::x"},          {"a:", "a:"}};
  for (const auto& c : cases) {
    char buf[64];
    EXPECT_STREQ(normalizeUserProperty(buf, c.in, ":"), c.out) << c.in;
  }
}

// A context over settings given in memory; its log goes to a temporary file.
class Context {
 public:
  explicit Context(const std::map<std::string, std::string>& settings) {
    newProps(&props_, 0, 0);
    props_->setProperty(props_, "auditlevel.logdest", ("file " + dir_.sub("log")).c_str());
    for (const auto& kv : settings) props_->setProperty(props_, kv.first.c_str(), kv.second.c_str());
    InitAuditLevelContext(&ctx_, props_);
  }
  ~Context() { FreeAuditLevelContext(&ctx_, 0); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ClientContext* get() { return &ctx_; }

 private:
  harness::TempDir dir_;
  CProperties* props_ = nullptr;
  ClientContext ctx_;
};

TEST(AuditLevel, ParseUserProperty) {
  Context c(std::map<std::string, std::string>{{"user.ignore.audit.level", "no_audit"}});
  const struct {
    const char* entry;
    const char* name;
    int level, uid, type;
  } cases[] = {
      {"alice", "alice", 1, -1, 1},
      {"1005", "", 1, 1005, 1},
      {"bob:audit_required", "bob", 2, -1, 1},
      {"bob::1005", "bob", 1, 1005, 1},
      {"carol:no_audit:x", "carol", 1, -1, 1},
      {"dave:audit_required:77:aduser", "dave", 2, 77, 2},
      {"erin:bogus:1:localuser:extra", "erin", 1, 1, 1},
      {"frank:::", "frank", 1, -1, 1},
      {"gus::1:", "gus", 1, 1, 1},
      {"hal:no_audit:2: :", "hal", 1, 2, 0},
      {":audit_required", "audit_required", 1, -1, 1},
      {" g h : use_sysrights ", "gh", 3, -1, 1},
  };
  for (const auto& k : cases) {
    UserProperty* p = parseUserProperty(c.get(), k.entry);
    ASSERT_NE(p, nullptr) << k.entry;
    EXPECT_STREQ(p->userName, k.name) << k.entry;
    EXPECT_EQ(p->auditLevel, k.level) << k.entry;
    EXPECT_EQ(p->uid, k.uid) << k.entry;
    EXPECT_EQ(p->userType, k.type) << k.entry;
    freeUserProperty(p);
  }
  EXPECT_EQ(parseUserProperty(c.get(), nullptr), nullptr);
  EXPECT_EQ(parseUserProperty(c.get(), std::string(1024, 'a').c_str()), nullptr);
}

TEST(AuditLevel, LevelsFromInlineLists) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* user;
    int level;
  };
  const Case cases[] = {
      // On no list: the alternative-zone level.
      {{{"user.ignore", "x"}}, "u", 3},
      // Ignored user at use_sysrights: the conflict rule.
      {{{"user.ignore", "u:use_sysrights"}}, "u", 0},
      {{{"user.ignore", "u:use_sysrights"}, {"nss.audit.compat", "true"}}, "u", 3},
      {{{"user.ignore", "u:use_sysrights"}, {"nss.user.conflict.auditlevel", "use_sysrights"}}, "u", 0},
      {{{"user.ignore", "u:use_sysrights"}, {"nss.user.conflict.auditlevel", "bogus"}}, "u", 0},
      {{{"user.ignore", "u:use_sysrights"}, {"nss.user.conflict.auditlevel", "audit_required"}}, "u", 2},
      // A name alone takes the override level.
      {{{"user.ignore", "u"}, {"user.ignore.audit.level", "no_audit"}}, "u", 1},
      {{{"user.ignore", "u"}, {"nss.user.override.auditlevel", "audit_required"},
        {"user.ignore.audit.level", "no_audit"}}, "u", 2},
      // Nothing matches: the alternative zone, whatever the entries set.
      {{{"user.ignore", "a:no_audit b:audit_required"}, {"nss.alt.zone.auditlevel", "audit_if_possible"}}, "u", 0},
      // The override list replaces user.ignore for levels, not for conflicts.
      {{{"nss.user.override.userlist", "d:audit_required"}, {"user.ignore", "u:no_audit"}}, "d", 2},
      {{{"nss.user.override.userlist", "d:audit_required"}, {"user.ignore", "u:no_audit"}}, "u", 0},
      // The skip list wins.
      {{{"user.ignore", "u:audit_required"}, {"swrap.user.skiplist", "u,v"}}, "u", 1},
  };
  for (const Case& k : cases) {
    Context c(k.settings);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(c.get(), k.user), k.level)
        << k.user << " with " << k.settings.begin()->second;
  }
  Context c({{"swrap.user.skiplist", "u"}, {"user.ignore", "n1 1001"}, {"uid.ignore", "2002 name"}});
  EXPECT_EQ(QVMIsAuditUserSkipList(c.get(), "u"), 0);
  EXPECT_EQ(QVMIsAuditUserSkipList(c.get(), "U"), 1);
  EXPECT_EQ(QVMIsAuditUserSkipList(nullptr, "u"), 1);
  EXPECT_EQ(QVMIsNonBlockingUser(c.get(), "n1"), 1);
  EXPECT_EQ(QVMIsNonBlockingUser(c.get(), "n2"), 0);
  EXPECT_EQ(QVMIsNonBlockingUID(c.get(), 2002), 1);
  EXPECT_EQ(QVMIsNonBlockingUID(c.get(), 1001), 0);
  EXPECT_EQ(QVMGetOverrideAuditLevelForUser(c.get(), nullptr), 1);
  // Found by uid when the name does not match.
  Context byUid(std::map<std::string, std::string>{{"user.ignore", "other:audit_required:1500"}});
  EXPECT_EQ(getAuditLevel(byUid.get(), "someone", 1500), 2);
  EXPECT_EQ(getAuditLevel(byUid.get(), nullptr, 1500), 2);
}

// Arbitrary entries: an answer or a refusal, never a fault.
TEST(AuditLevel, ArbitraryEntries) {
  Context c(std::map<std::string, std::string>{});
  unsigned seed = 12345;
  const char alphabet[] = "::: ab$0123456789_use_sysrightsno_audit\t\"";
  for (int i = 0; i < 3000; ++i) {
    std::string entry;
    size_t len = rand_r(&seed) % 1100;
    for (size_t k = 0; k < len; ++k) entry += alphabet[rand_r(&seed) % (sizeof alphabet - 1)];
    UserProperty* p = parseUserProperty(c.get(), entry.c_str());
    if (len >= 1024) {
      EXPECT_EQ(p, nullptr);
    }
    if (p) {
      EXPECT_LE(strlen(p->userName), static_cast<size_t>(USER_PROPERTY_NAME_SIZE));
      EXPECT_GE(p->auditLevel, 0);
      EXPECT_LE(p->auditLevel, 3);
    }
    freeUserProperty(p);
  }
}

// The default list files of the directory client, their trust checks, and
// the client API library for users left at use_sysrights.
harness::Isolated ListHost() {
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/pellum/pellum.conf", "nss.user.conflict.auditlevel: audit_if_possible\n");
  iso.file("/etc/ostrel/user.ignore", "# local users\nalice\nbob:no_audit\n!x\n");
  iso.file("/etc/ostrel/uid.ignore", "1001\n");
  return iso;
}

TEST(AuditLevel, DefaultListFilesAndTrust) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ListHost();
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "alice"), 0);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "bob"), 1);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "nobody-here"), 3);
    ClientContext ctx;
    InitAuditLevelContext(&ctx, nullptr);
    EXPECT_EQ(QVMIsNonBlockingUID(&ctx, 1001), 1);
    EXPECT_EQ(getAuditLevel(&ctx, nullptr, 1001), 0);  // conflicting uid
    FreeAuditLevelContext(&ctx, 0);
    // A list others may write is refused: alice is then on no list.
    chmod("/etc/ostrel/user.ignore", 0666);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "alice"), 3);
    chmod("/etc/ostrel/user.ignore", 0644);
    ASSERT_EQ(chown("/etc/ostrel/user.ignore", 1000, 0), 0);  // not a system owner
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "alice"), 3);
    unlink("/etc/ostrel/user.ignore");
    symlink("/etc/ostrel/uid.ignore", "/etc/ostrel/user.ignore");
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "alice"), 3);
  }));
}

std::map<std::string, int> Probe(const std::vector<std::string>& users) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    std::vector<char*> argv{const_cast<char*>(RAVLO_PROBE)};
    for (const std::string& u : users) argv.push_back(const_cast<char*>(u.c_str()));
    argv.push_back(nullptr);
    execv(RAVLO_PROBE, argv.data());
    harness::ChildFailed("cannot run ", 127, RAVLO_PROBE);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  std::map<std::string, int> levels;
  std::istringstream in(out);
  std::string name;
  int level;
  while (in >> name >> level) levels[name] = level;
  return levels;
}

TEST(AuditLevel, DirectoryClientAnswersForUseSysrightsUsers) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ListHost();
  iso.file("/usr/sbin/idlinkd", "", 0755);
  iso.file("/etc/ostrel/quil.table",
           "Person\tcarol\tauditLevel=audit_required\n"
           "Person\talice\tauditLevel=no_audit\n"
           "Person\tdan\n");
  EXPECT_TRUE(iso.run([] {
    // Without the library: use_sysrights stays.
    auto none = Probe({"carol"});
    EXPECT_EQ(none["carol"], 3);
    ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
    auto full = Probe({"carol", "alice", "bob", "dan", "eve"});
    EXPECT_EQ(full["carol"], 2);  // the directory's answer
    EXPECT_EQ(full["alice"], 0);  // conflict rule first: not asked
    EXPECT_EQ(full["bob"], 1);    // local list
    EXPECT_EQ(full["dan"], 3);    // no level in the directory
    EXPECT_EQ(full["eve"], 3);    // unknown to the directory
    ASSERT_NO_THROW(harness::CopyFile(QUIL_NO_LEVEL_LIB, "/usr/share/ostrel/lib/libquil.so"));
    EXPECT_EQ(Probe({"carol"})["carol"], 3);
    // The direct route loads the library itself.
    ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
    ClientContext ctx;
    InitAuditLevelContext(&ctx, nullptr);
    EXPECT_EQ(QVMGetAuditLevelFromIdlinkd(&ctx, "carol"), 2);
    EXPECT_EQ(QVMGetAuditLevelFromIdlinkd(&ctx, "eve"), 3);
    FreeAuditLevelContext(&ctx, 0);
    // Without the directory client installed nothing is asked.
    unlink("/usr/sbin/idlinkd");
    EXPECT_EQ(Probe({"carol"})["carol"], 3);
  }));
}

TEST(AuditLevel, AlwaysPermittedList) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/ostrel/share/apu.lst",
           "root:x:0:0:r:/root:/bin/sh\nops:x:1:1\n::::::\nRoot:x:0:0::/:/bin/sh\n"
           "+:::::: \n");
  EXPECT_TRUE(iso.run([] {
    zolt::LoggerPtr lg = zolt::getLogger("qvm.sesswrap");
    EXPECT_TRUE(ravlo::IsAlwaysPermittedLogin(lg, "root"));
    EXPECT_FALSE(ravlo::IsAlwaysPermittedLogin(lg, "ops"));
    EXPECT_FALSE(ravlo::IsAlwaysPermittedLogin(lg, ""));
    EXPECT_FALSE(ravlo::IsAlwaysPermittedLogin(lg, "Root2"));
    ClientContext ctx;
    InitAuditLevelContext(&ctx, nullptr);
    EXPECT_EQ(QVMIsAlwaysPermittedLogin(&ctx, "root"), 1);
    EXPECT_EQ(QVMIsAlwaysPermittedLogin(&ctx, "anyone"), 0);  // "+:::::: " is no all-users line
    Spit("/etc/ostrel/share/apu.lst", "+::::::\nnever\n");
    EXPECT_EQ(QVMIsAlwaysPermittedLogin(&ctx, "anyone"), 1);
    chmod("/etc/ostrel/share/apu.lst", 0666);
    EXPECT_EQ(QVMIsAlwaysPermittedLogin(&ctx, "anyone"), 0);
    FreeAuditLevelContext(&ctx, 0);
    EXPECT_EQ(QVMIsAlwaysPermittedLogin(nullptr, "root"), 0);
  }));
}

TEST(AuditLevel, LocalPasswdReader) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/passwd",
           "# comment\n\n  \n+::::::\n-gone::::::\nnouid::::::\nbad:x:10a:1::/:/bin/sh\n"
           "seven:x:1:1:a:b:c:d\nshort:x:1:1\n alice:x:1000:100:Alice:/home/a:/bin/bash\n"
           "dup:x:1000:5::/:/bin/zsh\nbob:x:1001:100::/home/b:/bin/sh\n");
  EXPECT_TRUE(iso.run([] {
    struct passwd pw;
    char buf[1024];
    ASSERT_EQ(CallFrmFileGetpwuid_r(1000, &pw, buf, sizeof buf), 0);
    EXPECT_STREQ(pw.pw_name, " alice");  // leading blanks stay in the name
    EXPECT_STREQ(pw.pw_shell, "/bin/bash");
    EXPECT_STREQ(pw.pw_gecos, "Alice");
    ASSERT_EQ(CallFrmFileGetpwnam_r("bob", &pw, buf, sizeof buf), 0);
    EXPECT_EQ(pw.pw_uid, 1001u);
    EXPECT_STREQ(pw.pw_dir, "/home/b");
    ASSERT_EQ(CallFrmFileGetpwnam_r("+", &pw, buf, sizeof buf), 0);
    EXPECT_EQ(pw.pw_uid, 0u);
    EXPECT_EQ(CallFrmFileGetpwnam_r("-gone", &pw, buf, sizeof buf), 0);
    EXPECT_EQ(CallFrmFileGetpwnam_r("nouid", &pw, buf, sizeof buf), 1);
    EXPECT_EQ(CallFrmFileGetpwnam_r("bad", &pw, buf, sizeof buf), 1);
    EXPECT_EQ(CallFrmFileGetpwnam_r("seven", &pw, buf, sizeof buf), 1);
    EXPECT_EQ(CallFrmFileGetpwnam_r("short", &pw, buf, sizeof buf), 1);
    EXPECT_EQ(CallFrmFileGetpwuid_r(4242, &pw, buf, sizeof buf), 1);
    char tiny[8];
    EXPECT_EQ(CallFrmFileGetpwnam_r("bob", &pw, tiny, sizeof tiny), 1);
    char dst[4];
    EXPECT_EQ(AppendToBuffer(dst, sizeof dst, "abcd", 4), nullptr);
    EXPECT_EQ(AppendToBuffer(dst, sizeof dst, "abc", 3), dst + 4);
    unlink("/etc/passwd");
    EXPECT_EQ(CallFrmFileGetpwnam_r("bob", &pw, buf, sizeof buf), 1);
  }));
}

}  // namespace
