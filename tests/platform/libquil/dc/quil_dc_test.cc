// Our client API library loaded with dlopen, as the auditing programs load
// it, against idlinkd on the test domain controller: look-ups and the
// attribute names the callers read, membership, the audit level beside the
// daemon's own answer, the user source and installation searches of the
// auditing half, the audit daemon's directory users, and no table file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/mirx2_client.h"
#include "harness/tempdir.h"
#include "lib/client_common/audit_query.h"
#include "ravlo/mirx2_msg.h"
#include "ravlo/vn_auditlevel.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "zolt/guid.h"
#include "zolt/quilloader.h"
#include "harness/spawn.h"

namespace {

using namespace daemonrun;
typedef harness::Mirx2Item I;

struct qhnSearchInfoView {
  unsigned long count;
};

const char kScpDn[] = "CN=quil-scp,CN=Computers,DC=example,DC=test";

// The string attribute of an object, "" when it cannot be read.
std::string Str(zolt::QuilDynamicLoader& q, qhnSession* s, qhnObject* o, const char* attr) {
  char* v = nullptr;
  if (q.qhnGetAttributeStr(s, o, attr, &v) != 0) return "";
  std::string out = v;
  q.qhnFreeString(v);
  return out;
}

// Installs the built library where the auditing programs load it.
void Install() {
  ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
}

class QuilDc : public DaemonFixture {
 protected:
  // An installation object of the auditing half (a service connection
  // point with keywords), added as the domain's administrator.
  bool AddScp() {
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.ccache", 1);
    int rc = torvictest::RunTool({"kinit", "Administrator@" + dc_.realm()},
                                 dc_.adminPassword() + "\n");
    if (rc == 0) {
      rc = torvictest::RunTool({"ldapadd", "-Q", "-Y", "GSSAPI"},
                               std::string("dn: ") + kScpDn +
                                   "\nobjectClass: serviceConnectionPoint\n"
                                   "keywords: quiltest\nkeywords: InstallationName:quilinst\n");
    }
    unsetenv("KRB5CCNAME");
    return rc == 0 || rc == 68;  // 68: left by an earlier run of the same DC
  }
};

TEST_F(QuilDc, LookupsMembershipAndAuditLevel) {
  InDaemonNamespace("", [] {
    Start();
    Install();
    // A table file changes nothing: the answers are the daemon's.
    std::ofstream("/var/ostrel/quil.table")
        << "Person\tmallory\t_Uid=0\tauditLevel=no_audit\nPerson\talice\tauditLevel=no_audit\n";
    setenv("QUIL_TABLE_FILE", "/var/ostrel/quil.table", 1);
    zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
    ASSERT_TRUE(q.isQuilCoreAvailable());
    ASSERT_TRUE(q.isQuilAuditLevelAvailable());
    qhnSession* s = nullptr;
    ASSERT_EQ(0, q.qhnSessionOpen(1, 21, &s)) << ReadAll(kLog);
    int one = 1;
    EXPECT_EQ(0, q.qhnSetOption(s, 1, &one, sizeof one));

    qhnObject* o = nullptr;
    ASSERT_EQ(0, q.qhnLookupObjectByName(s, "Person", "alice", &o)) << ReadAll(kLog);
    EXPECT_EQ("alice", Str(q, s, o, "_UnixName"));
    EXPECT_EQ("alice", Str(q, s, o, "vAZAccountName"));
    int uid = 0, gid = 0;
    EXPECT_EQ(0, q.qhnGetAttributeInt(s, o, "_Uid", &uid));
    EXPECT_EQ(10001, uid);
    EXPECT_EQ(0, q.qhnGetAttributeInt(s, o, "_Gid", &gid));
    EXPECT_EQ(10000, gid);
    EXPECT_EQ("/home/alice", Str(q, s, o, "_HomeDirectory"));
    EXPECT_EQ("/bin/bash", Str(q, s, o, "_LoginShell"));
    EXPECT_EQ("CN=alice,CN=Users,DC=example,DC=test", Str(q, s, o, "_dn"));
    EXPECT_EQ("Person", Str(q, s, o, "_objectCategory"));
    std::string sid = Str(q, s, o, "_SID");
    EXPECT_EQ(0u, sid.find("S-1-5-21-")) << sid;
    zolt::Guid guid;
    guid.fromExtendedSwappedDN(Str(q, s, o, "_GUID"));
    EXPECT_FALSE(guid.isNull());
    EXPECT_EQ(1, q.qhnIsObjectCategory(s, o, "Person"));
    EXPECT_EQ(1, q.qhnIsObjectCategory(s, o, "User"));
    EXPECT_EQ(0, q.qhnIsObjectCategory(s, o, "Group"));
    q.qhnFreeObject(o);

    // Unknown names, ids and SIDs: 36; by id and by SID: the same user.
    EXPECT_EQ(36, q.qhnLookupObjectByName(s, "Person", "mallory", &o));
    EXPECT_EQ(36, q.qhnLookupObjectByName(s, "Person", "nosuchuser", &o));
    EXPECT_EQ(36, q.qhnLookupObjectByUnixId(s, 1, 99999, &o));
    ASSERT_EQ(0, q.qhnLookupObjectByUnixId(s, 1, 10001, &o));
    EXPECT_EQ("alice", Str(q, s, o, "_UnixName"));
    q.qhnFreeObject(o);
    ASSERT_EQ(0, q.qhnLookupObjectBySid(s, sid.c_str(), &o));
    EXPECT_EQ("alice", Str(q, s, o, "_UnixName"));
    q.qhnFreeObject(o);
    ASSERT_EQ(0, q.qhnLookupObjectByUnixId(s, 2, 10200, &o));
    EXPECT_EQ(1, q.qhnIsObjectCategory(s, o, "Group"));
    EXPECT_EQ("admins", Str(q, s, o, "_UnixName"));
    q.qhnFreeObject(o);
    EXPECT_NE(0, q.qhnLookupObjectBySid(s, "garbage", &o));

    const char* admins[] = {"admins"};
    EXPECT_EQ(0, q.qhnValidateUserGroup(s, "alice", admins, 1));
    EXPECT_EQ(34, q.qhnValidateUserGroup(s, "bob", admins, 1));
    EXPECT_STREQ("Object not found", q.qhnGetQhnCodeStr(36));
    EXPECT_STREQ("User is not a member of the groups", q.qhnGetQhnCodeStr(34));

    // The audit level is 927's (without a ping: no health block), through
    // the session and the direct route.
    harness::Mirx2Outcome level = harness::Mirx2Request(kSocket2, 927, {I::String("alice")});
    ASSERT_EQ(4u, level.items.size()) << level;
    ASSERT_EQ(0, level.items[0].number);
    qhnAuditLevel mine = -1;
    EXPECT_EQ(0, q.qhnGetAuditLevel(s, "alice", &mine));
    EXPECT_EQ(level.items[3].number, mine);
    EXPECT_NE(0, q.qhnGetAuditLevel(s, "nosuchuser", &mine));
    ClientContext ctx;
    InitAuditLevelContext(&ctx, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mine, QVMGetAuditLevelFromIdlinkd(&ctx, "alice"));
    FreeAuditLevelContext(&ctx, 0);

    // Sessions on threads of their own.
    std::vector<std::thread> threads;
    std::vector<int> uids(4, -1);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&q, &uids, t] {
        qhnSession* own = nullptr;
        if (q.qhnSessionOpen(1, 21, &own) != 0) return;
        for (int i = 0; i < 20; ++i) {
          qhnObject* u = nullptr;
          if (q.qhnLookupObjectByName(own, "Person", "bob", &u) != 0) return;
          q.qhnGetAttributeInt(own, u, "_Uid", &uids[t]);
          q.qhnFreeObject(u);
        }
        q.qhnSessionClose(own);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(4, 10002), uids);
    q.qhnSessionClose(s);
    unsetenv("QUIL_TABLE_FILE");
  });
}

TEST_F(QuilDc, UserSourceInstallationSearchAndBigGroup) {
  InDaemonNamespace("", [this] {
    ASSERT_TRUE(AddScp());
    Start();
    Install();
    zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
    qhnSession* s = nullptr;
    ASSERT_EQ(0, q.qhnSessionOpen(1, 21, &s));

    // The user source: the domain of the user's DN.
    qhnObject* o = nullptr;
    ASSERT_EQ(0, q.qhnLookupObjectByName(s, "Person", "bob", &o));
    char* domain = nullptr;
    ASSERT_EQ(0, q.qhnDomainFromDN(Str(q, s, o, "_dn").c_str(), &domain));
    EXPECT_STREQ("example.test", domain);
    q.qhnFreeString(domain);
    q.qhnFreeObject(o);

    // The installation search: the global catalog first, then the domain.
    const char* attrs[] = {"keywords", "_dn", "_GUID", nullptr};
    const char* filter =
        "(&(objectClass=serviceConnectionPoint)(keywords=InstallationName:quilinst))";
    qhnLdapSearchHandle* h = nullptr;
    int rc = q.qhnLdapSearchOpen(s, "$", filter, "", attrs, 2, 0, 0, &h);
    qhnSearchInfoView info{0};
    if (rc == 0) {
      ASSERT_EQ(0, q.qhnLdapSearchInfo(h, reinterpret_cast<qhnSearchInfo*>(&info)));
      if (info.count == 0) {
        q.qhnLdapSearchClose(h);
        rc = -1;
      }
    }
    if (rc != 0) {
      ASSERT_EQ(0, q.qhnLdapSearchOpen(s, "", filter, "", attrs, 2, 0, 0, &h)) << ReadAll(kLog);
      ASSERT_EQ(0, q.qhnLdapSearchInfo(h, reinterpret_cast<qhnSearchInfo*>(&info)));
    }
    EXPECT_EQ(1u, info.count);
    ASSERT_EQ(0, q.qhnLdapSearchNext(h, &o)) << ReadAll(kLog);
    char** keywords = nullptr;
    unsigned long n = 0;
    ASSERT_EQ(0, q.qhnGetAttributeList(s, o, "keywords", &keywords, &n));
    std::vector<std::string> words(keywords, keywords + n);
    q.qhnFreeStringList(keywords);
    EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "InstallationName:quilinst"));
    zolt::Guid guid;
    guid.fromExtendedSwappedDN(Str(q, s, o, "_GUID"));
    q.qhnFreeObject(o);
    EXPECT_EQ(7, q.qhnLdapSearchNext(h, &o));
    EXPECT_EQ(0, q.qhnLdapSearchClose(h));
    // Fetched again by its GUID, as the installation loader does.
    const char* fetchAttrs[] = {"keywords", "_dn", "objectCategory", "_objectCategory", nullptr};
    ASSERT_EQ(0, q.qhnLdapFetch(s, "example.test", guid.toSwappedDN().c_str(), fetchAttrs, &o))
        << guid.toSwappedDN() << ReadAll(kLog);
    EXPECT_EQ(kScpDn, Str(q, s, o, "_dn"));
    EXPECT_EQ(0, q.qhnIsObjectCategory(s, o, "Group"));
    q.qhnFreeObject(o);
    EXPECT_EQ(36, q.qhnLdapFetch(s, "", "CN=nothing,DC=example,DC=test", fetchAttrs, &o));

    // A group list: bigteam's 150 members walked page by page.
    const char* memberAttrs[] = {"_UnixName", "_Uid", nullptr};
    ASSERT_EQ(0, q.qhnLdapSearchOpen(s, "", "(&(objectClass=user)(gidNumber=10100))", "",
                                     memberAttrs, 2, 0, 40, &h));
    int members = 0;
    while (q.qhnLdapSearchNext(h, &o) == 0) {
      int uid = 0;
      if (q.qhnGetAttributeInt(s, o, "_Uid", &uid) == 0 && uid > 20000 && uid <= 20150) ++members;
      q.qhnFreeObject(o);
    }
    EXPECT_EQ(150, members);
    EXPECT_EQ(0, q.qhnLdapSearchClose(h));
    q.qhnSessionClose(s);
  });
}

// A file bound to a missing path below a directory makes it an overlay, so
// files written there stay in the namespace.
const std::string& OverlayMarker() {
  static harness::TempDir dir;
  static std::string path = dir.write("marker", "");
  return path;
}

struct PasswdAnswer {
  bool found = false;
  std::string name;
  uint32_t uid = 0, gid = 0;
  std::string home, shell;
};

// The audit daemon's answer to the name-service module's question (1500,
// not local only), by name or by uid.
PasswdAnswer AskAuditDaemon(const char* name, uint32_t uid) {
  static const char kAuditSocket[] = "/var/pellum/audit";
  MsgData* reply = nullptr;
  int st = name != nullptr
               ? nSSQueryAuditsvcdByName_o(kAuditSocket, &reply, name, 5, 20, 0, MIRX2_SIGN_DISABLED)
               : nSSQueryAuditsvcdByUid_o(kAuditSocket, &reply, uid, 5, 20, 0, MIRX2_SIGN_DISABLED);
  PasswdAnswer a;
  EXPECT_EQ(0, st);
  if (st != 0 || reply == nullptr) return a;
  RequestMsg r(reply);  // owns and reads the reply
  a.found = r.readBool();
  if (!a.found) return a;
  a.name = r.readString();
  r.readString();
  a.uid = r.readUInt32();
  a.gid = r.readUInt32();
  r.readString();
  a.home = r.readString();
  a.shell = r.readString();
  return a;
}

TEST_F(QuilDc, TheAuditDaemonsDirectoryUsersComeFromTheDaemon) {
  InDaemonNamespace(
      "",
      [] {
        Start();
        Install();
        pid_t server = fork();
        ASSERT_LE(0, server);
        if (server == 0) {
          execl(AUDITSVCD_HARNESS, AUDITSVCD_HARNESS, static_cast<char*>(nullptr));
          harness::ChildFailed("cannot run ", 127, AUDITSVCD_HARNESS);
        }
        ASSERT_TRUE(WaitFor([] { return access("/var/pellum/audit", F_OK) == 0; }));
        struct Case {
          const char* name;  // null: by uid
          uint32_t uid;
          bool found;
          const char* user;
          uint32_t gid;
          const char* shell;
        } cases[] = {
            {"alice", 0, true, "alice", 10000, "/bin/bash"},
            {nullptr, 10002, true, "bob", 10000, "/bin/sh"},
            {"nosuchuser", 0, false, "", 0, ""},
            {nullptr, 99999, false, "", 0, ""},
            {"alice", 0, true, "alice", 10000, "/bin/bash"},  // now from the daemon's cache
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.name != nullptr ? c.name : std::to_string(c.uid));
          PasswdAnswer a = AskAuditDaemon(c.name, c.uid);
          ASSERT_EQ(c.found, a.found) << ReadAll(kLog);
          if (!c.found) continue;
          EXPECT_EQ(c.user, a.name);
          EXPECT_EQ(c.gid, a.gid);
          EXPECT_EQ(std::string("/home/") + c.user, a.home);
          EXPECT_EQ(c.shell, a.shell);
          if (c.name == nullptr) {
            EXPECT_EQ(c.uid, a.uid);
          }
        }
        EXPECT_EQ(10001u, AskAuditDaemon("alice", 0).uid);
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
      },
      [](harness::Isolated& iso) {
        // The daemon asks the directory only where idlinkd is installed.
        iso.bind("/usr/sbin/.quil-test-overlay", OverlayMarker());
        iso.file("/usr/sbin/idlinkd", "", 0755);
      });
}

TEST_F(QuilDc, ASessionOutlivesADaemonRestartItsOldSearchesDoNot) {
  InDaemonNamespace("", [] {
    pid_t first = Start();
    Install();
    zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
    qhnSession* s = nullptr;
    ASSERT_EQ(0, q.qhnSessionOpen(1, 21, &s));
    const char* attrs[] = {"_UnixName", nullptr};
    qhnLdapSearchHandle* old = nullptr;
    ASSERT_EQ(0, q.qhnLdapSearchOpen(s, "", "(objectClass=group)", "", attrs, 2, 0, 0, &old));
    ASSERT_EQ(0, kill(first, SIGTERM));
    ASSERT_TRUE(WaitFor([first] { return !Alive(first); }));
    Start();
    // The next request connects again; the old search is gone with its
    // connection, and closing it leaves the new connection's searches alone.
    qhnObject* o = nullptr;
    EXPECT_EQ(5, q.qhnLdapSearchNext(old, &o));
    ASSERT_EQ(0, q.qhnLookupObjectByName(s, "Person", "alice", &o)) << ReadAll(kLog);
    q.qhnFreeObject(o);
    qhnLdapSearchHandle* fresh = nullptr;
    ASSERT_EQ(0, q.qhnLdapSearchOpen(s, "", "(sAMAccountName=bob)", "", attrs, 2, 0, 0, &fresh));
    EXPECT_EQ(0, q.qhnLdapSearchClose(old));
    ASSERT_EQ(0, q.qhnLdapSearchNext(fresh, &o));
    EXPECT_EQ("bob", Str(q, s, o, "_UnixName"));
    q.qhnFreeObject(o);
    EXPECT_EQ(0, q.qhnLdapSearchClose(fresh));
    q.qhnSessionClose(s);
  });
}

TEST_F(QuilDc, AccountsByDnAndFetchesNamingADomain) {
  InDaemonNamespace("", [] {
    Start();
    Install();
    zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
    qhnSession* s = nullptr;
    ASSERT_EQ(0, q.qhnSessionOpen(1, 21, &s));
    // Membership of an account given by its DN (tests/dc/discovery.ldif),
    // direct or through a group.
    const std::string computers = ",CN=Computers,DC=example,DC=test";
    struct Case {
      std::string account;
      std::vector<const char*> groups;
      int want;
    };
    const std::vector<Case> cases = {
        {"CN=collector1" + computers, {"example.test/Users/Trusted Collectors"}, 0},
        {"CN=collector1" + computers, {"EXAMPLE.TEST/users/trusted collectors"}, 0},
        {"CN=collector1" + computers, {"example.test/Users/Outer Collectors"}, 0},
        {"CN=collector1" + computers,
         {"example.test/Users/Bench Collectors", "example.test/Users/Trusted Collectors"}, 0},
        {"CN=collector2" + computers, {"example.test/Users/Trusted Collectors"}, 34},
        {"CN=collector2" + computers, {"example.test/Users/Outer Collectors"}, 34},
        {"CN=benchcoll03" + computers, {"example.test/Users/Bench Collectors"}, 0},
        // The group itself is no member of itself.
        {"CN=Trusted Collectors,CN=Users,DC=example,DC=test",
         {"example.test/Users/Trusted Collectors"}, 34},
        {"CN=nosuchhost" + computers, {"example.test/Users/Trusted Collectors"}, 36},
        // Names go to the daemon as before.
        {"alice", {"admins"}, 0},
        {"bob", {"admins"}, 34},
    };
    for (const Case& c : cases) {
      std::vector<const char*> groups = c.groups;
      EXPECT_EQ(c.want, q.qhnValidateUserGroup(s, c.account.c_str(), groups.data(),
                                               static_cast<int>(groups.size())))
          << c.account << " " << c.groups[0];
    }

    // A fetch naming a domain finds an object of the joined domain whatever
    // the name; one found nowhere fails.
    const char* attrs[] = {"dNSHostName", nullptr};
    for (const char* domain : {"", "example.test", "elsewhere.test"}) {
      qhnObject* o = nullptr;
      ASSERT_EQ(0, q.qhnLdapFetch(s, domain, ("CN=collector1" + computers).c_str(), attrs, &o))
          << domain;
      EXPECT_EQ("collector1.example.test", Str(q, s, o, "dNSHostName"));
      q.qhnFreeObject(o);
      EXPECT_NE(0, q.qhnLdapFetch(s, domain, ("CN=nosuchhost" + computers).c_str(), attrs, &o))
          << domain;
    }
    q.qhnSessionClose(s);
  });
}

TEST_F(QuilDc, NoDaemonAnswersIoAndTheLibraryHasNoTable) {
  InDaemonNamespace("", [] {
    Install();
    zolt::QuilDynamicLoader q(zolt::QUIL_LIB_PATH);
    qhnSession* s = nullptr;
    EXPECT_EQ(5, q.qhnSessionOpen(1, 21, &s));
    EXPECT_EQ(nullptr, s);
    // The shipped library names no table file.
    EXPECT_EQ(0, system("! grep -q QUIL_TABLE_FILE /usr/share/ostrel/lib/libquil.so"));
  });
}

}  // namespace
