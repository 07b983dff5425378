// User lookups through the directory (our client API library loaded by the
// harness server from its fixed path) and the local password file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/passwd_cache.h"
#include "daemons/auditsvcd/server/received_msg.h"
#include "daemons/auditsvcd/server/server_fixture.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/server_session.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"
#include "mirx/qvm_priv_msg_table.h"
#include "zolt/properties.h"

namespace {

using namespace auditsvcdtest;

const char kTable[] =
    "Person\tcarol\t_Uid=2001\t_Gid=200\t_GECOS=Carol\t_HomeDirectory=/home/carol\t_LoginShell=/bin/ksh"
    "\t_dn=CN=carol,OU=People,DC=example,DC=test\tuserPrincipalName=carol@EXAMPLE.TEST\n"
    "Person\talice\t_Uid=1001\t_Gid=100\t_GECOS=Alice D\t_HomeDirectory=/home/ad/alice"
    "\t_LoginShell=/bin/bash\t_dn=CN=alice,DC=example,DC=test\tuserPrincipalName=alice@EXAMPLE.TEST\n";

// A file bound to a missing path below a directory makes it an overlay, so
// files written there stay in the namespace.
const std::string& OverlayMarker() {
  static harness::TempDir dir;
  static std::string path = dir.write("marker", "");
  return path;
}

// A namespace where the directory client is installed and the client API
// library answers from `table`; InstallQuil() in its body puts the library in
// place, for the processes started after it.
harness::Isolated DirectoryHost(const std::string& table) {
  harness::Isolated iso = Namespace();
  iso.tmpfs("/usr/share/ostrel");
  iso.bind("/usr/sbin/.auditsvcd-test-overlay", OverlayMarker());
  iso.file("/usr/sbin/idlinkd", "", 0755);
  iso.file("/etc/ostrel/quil.table", table);
  return iso;
}

void InstallQuil() {
  ASSERT_EQ(mkdir("/usr/share/ostrel/lib", 0755), 0);
  ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
}

// The harness server as a child process; stopped with SIGTERM.
class HarnessServer {
 public:
  HarnessServer() {
    pid = fork();
    if (pid == 0) {
      execl(AUDITSVCD_HARNESS, AUDITSVCD_HARNESS, static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, AUDITSVCD_HARNESS);
    }
    for (int i = 0; i < 500 && access(kSocket, F_OK) != 0; ++i) usleep(10000);
  }
  ~HarnessServer() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_t pid;
};

struct Found {
  bool found = false;
  std::string name, passwd, shell;
  uint32_t uid = 0;
};

Found ByName(MIRX2ClientSession& c, MsgType type, const std::string& name, bool localOnly = false) {
  ReplyMsg a;
  Ask(c, type, a, [&](RequestMsg& q) {
    q.writeString(name);
    if (type == 1500) q.writeBool(localOnly);
  });
  Found f;
  f.found = a.readBool();
  if (!f.found) return f;
  f.name = a.readString();
  f.passwd = a.readString();
  f.uid = a.readUInt32();
  a.readUInt32();
  a.readString();
  a.readString();
  f.shell = a.readString();
  return f;
}

TEST(UserLookups, DirectoryFirstThenThePasswordFile) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DirectoryHost(kTable);
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    InstallQuil();
    if (::testing::Test::HasFatalFailure()) return;
    HarnessServer server;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    struct Case {
      MsgType type;
      std::string name;
      bool localOnly;
      bool found;
      std::string passwd, shell;
    } cases[] = {
        {500, "carol", false, true, "x", "/bin/ksh"},           // the directory
        {500, "alice", false, true, "x", "/bin/bash"},          // the directory before the file
        {500, "alice@localhost", false, true, "x", "/bin/zsh"},  // the file only
        {1500, "alice", true, true, "x", "/bin/zsh"},           // the file only
        {1500, "carol", true, false, "", ""},                   // a directory-only user, local only
        {500, "root", false, true, "x", "/bin/bash"},           // unknown to the directory
        {500, "root", false, true, "x", "/bin/bash"},           // now from the negative cache
        {500, "ghost", false, false, "", ""},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.type) + " " + k.name);
      Found f = ByName(c, k.type, k.name, k.localOnly);
      ASSERT_EQ(f.found, k.found);
      if (!f.found) continue;
      EXPECT_EQ(f.name, k.name);
      EXPECT_EQ(f.passwd, k.passwd);
      EXPECT_EQ(f.shell, k.shell);
    }
    // A uid of the directory, and the real shell of message 2000.
    ReplyMsg byUid;
    Ask(c, 501, byUid, [](RequestMsg& q) { q.writeUInt32(2001); });
    ASSERT_TRUE(byUid.readBool());
    EXPECT_EQ(byUid.readString(), "carol");
    ReplyMsg shell;
    Ask(c, 2000, shell, [](RequestMsg& q) { q.writeUInt32(2001); });
    ASSERT_TRUE(shell.readBool());
    EXPECT_EQ(shell.readString(), "/bin/ksh");

    auto counts = c.getAuditsvcdActionCount();
    auto hit = std::next(counts.begin(), 13);
    auto miss = std::next(counts.begin(), 14);
    EXPECT_EQ(hit->first, "NSS cache hit           ");
    // Hits: root's negative entry and then its local entry, carol's uid
    // twice. Misses: the four first directory questions by name, and every
    // local name lookup but root's second ("@localhost" is never cached).
    EXPECT_EQ(hit->second, "4 (AD name: 1, AD UID: 2, Local name: 1, Local UID: 0)");
    EXPECT_EQ(miss->second, "9 (AD name: 4, AD UID: 0, Local name: 5, Local UID: 0)");
  }));
}

// The domain of a directory user, as the entry of a name lookup and as the
// session's user source give it: zolt::DN::domainFromDN of "_dn", or
// "<unknown>" when that throws.
struct DomainCase {
  std::string name, dn, domain;
} const kDomainCases[] = {
    {"dave", "CN=dave,OU=People,DC=example,DC=test", "EXAMPLE.TEST"},
    {"fred", "example.test/People/fred", "EXAMPLE.TEST"},  // a canonical name
    {"gina", "CN=gina,OU=People", "<unknown>"},            // no domain: the exception
};

// Run by the case below in a process of its own: the client API library is
// loaded when a process starts.
TEST(UserLookupsChild, DISABLED_DomainOfADirectoryUser) {
  zolt::IPCServer server(kSocket);
  zolt::Properties settings(true, false, true);
  zolt::LoggerPtr logger;
  for (const DomainCase& k : kDomainCases) {
    SCOPED_TRACE(k.dn);
    PasswdVN entry;
    ASSERT_EQ(server.idlinkd_getpwnam(k.name, entry), 0);
    EXPECT_EQ(entry.domain, k.domain);
    // The session start's own look-up, as a request on a connection makes it.
    std::unique_ptr<RequestMsg> request = auditsvcdtest::Received(30, [](RequestMsg&) {});
    ReplyMsg reply(30, QVMPrivGetMsgTable());
    PeerIdentity peer;
    ConnectionState connection;
    AuditRequest c{30, *request, reply, peer, connection, &server, nullptr, nullptr, settings, logger};
    EXPECT_EQ(getUserSource(c, k.name, false), k.domain);
  }
}

TEST(UserLookups, TheDomainOfADirectoryUserIsTheDomainOfItsName) {
  ISOLATED_OR_SKIP();
  std::string table;
  for (const DomainCase& k : kDomainCases) {
    table += "Person\t" + k.name + "\t_Uid=3001\t_Gid=300\t_GECOS=" + k.name + "\t_HomeDirectory=/home/" +
             k.name + "\t_LoginShell=/bin/sh\t_dn=" + k.dn + "\tuserPrincipalName=" + k.name + "@EXAMPLE.TEST\n";
  }
  harness::Isolated iso = DirectoryHost(table);
  EXPECT_TRUE(iso.run([] {
    InstallQuil();
    if (::testing::Test::HasFatalFailure()) return;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/proc/self/exe", "domain_child", "--gtest_filter=UserLookupsChild.DISABLED_DomainOfADirectoryUser",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, "/proc/self/exe");
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }));
}

}  // namespace
