// Name-service and ping queries to the audit daemon, over real sockets in a
// private namespace, against the Python stand-in of the daemon and, where it
// can give what a test checks, the daemon's own harness.
#include "lib/client_common/audit_query.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lib/client_common/audit_server.h"
#include "harness/isolated.h"
#include "harness/silent_socket.h"
#include "harness/tempdir.h"
#include "lib/client_common/audit_client.h"
#include "lib/client_common/audit_socket.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

using ::testing::HasSubstr;

const char kLocalUsers[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:100:Alice Liddell:/home/alice:/bin/sh\n";
const char kDirectoryUsers[] = "dave:*:5000:5001:Dave Bowman:/home/dave:/bin/bash\n";

testsrv::Options ServerOptions(const std::string& signing = "disabled") {
  testsrv::Options o;
  o.socket = AUDITSVCD_SOCKET_PATH;
  o.passwd = "/var/pellum/test.passwd";
  o.directory = "/var/pellum/test.directory";
  o.record = "/var/pellum/test.record";
  o.signing = signing;
  return o;
}

harness::Isolated Namespace(const std::string& conf = "") {
  harness::Isolated iso;
  iso.systemDirs()
      .file("/var/pellum/test.passwd", kLocalUsers)
      .file("/var/pellum/test.directory", kDirectoryUsers)
      .file("/var/pellum/client.log", "");
  if (!conf.empty()) iso.file(AUDITSVCD_CONFIG_FILE, conf);
  return iso;
}

// A context that collects its log lines; FreeContext writes them to
// /var/pellum/client.log, which it returns.
void InitContext(ClientContext* ctx) {
  InitClientContext(ctx, QVMPrivGetMsgTable(), 107, nullptr, nullptr, "auditlevel.logdest",
                    "file /var/pellum/client.log", "log", "DEBUG");
}
std::string FreeContext(ClientContext* ctx) {
  FreeClientContext(ctx);
  return harness::ReadFile("/var/pellum/client.log");
}

struct Passwd {
  bool found = false;
  std::string name, passwd, gecos, home, shell;
  uint32_t uid = 0, gid = 0;
  bool fromDirectory = false;
};

std::string TakeString(MsgData* m) {
  char* s = nullptr;
  EXPECT_EQ(MsgReadString(m, &s), 0);
  std::string r = s ? s : "<null>";
  FreeString(s, 1);
  return r;
}

Passwd ReadReply(MsgData* reply) {
  Passwd p;
  int b = 0;
  EXPECT_EQ(MsgReadBool(reply, &b), 0);
  p.found = b;
  if (!p.found) return p;
  p.name = TakeString(reply);
  p.passwd = TakeString(reply);
  EXPECT_EQ(MsgReadUInt32(reply, &p.uid), 0);
  EXPECT_EQ(MsgReadUInt32(reply, &p.gid), 0);
  p.gecos = TakeString(reply);
  p.home = TakeString(reply);
  p.shell = TakeString(reply);
  EXPECT_EQ(MsgReadBool(reply, &b), 0);
  p.fromDirectory = b;
  EXPECT_EQ(MsgReadBool(reply, &b), MSG_AT_END);
  return p;
}

enum Kind { kName, kUid, kName2, kUid2 };
struct PasswdCase {
  Kind kind;
  const char* name;
  uint32_t uid;
  int localOnly;
  bool found;
  const char* wantName;
  bool fromDirectory;
  int type;
};

// Asks every case on one connection to the daemon's socket; checks the
// replies.
void AskPasswdCases(const std::vector<PasswdCase>& cases) {
  MsgStatus st = 0;
  SessionClientData* s = SessionConnectWithTimeout(AUDITSVCD_SOCKET_PATH, QVMPrivGetMsgTable(), 5, 5, 5,
                                                   MIRX2_SIGN_DISABLED, &st);
  ASSERT_NE(s, nullptr) << st;
  for (size_t i = 0; i < cases.size(); ++i) {
    const PasswdCase& c = cases[i];
    SCOPED_TRACE(i);
    MsgData* reply = nullptr;
    int r = -2;
    switch (c.kind) {
      case kName: r = nSSQueryDaemonByName(s, &reply, c.name, 5); break;
      case kUid: r = nSSQueryDaemonByUid(s, &reply, c.uid, 5); break;
      case kName2: r = nSSQueryAuditsvcdByName(s, &reply, c.name, 5, c.localOnly); break;
      case kUid2: r = nSSQueryAuditsvcdByUid(s, &reply, c.uid, 5, c.localOnly); break;
    }
    ASSERT_EQ(r, 0);
    ASSERT_NE(reply, nullptr);
    MsgType type = 0;
    EXPECT_EQ(MsgReadMsgType(reply, &type), 0);
    EXPECT_EQ(type, c.type);
    Passwd p = ReadReply(reply);
    MsgFree(reply);
    EXPECT_EQ(p.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(p.name, c.wantName);
    EXPECT_EQ(p.fromDirectory, c.fromDirectory);
  }
  SessionClientClose(s);
}

// A by-name query on a session of its own finds `want`, every field.
void FoundOnItsOwnSession(const Passwd& want) {
  MsgData* reply = nullptr;
  ASSERT_EQ(nSSQueryAuditsvcdByName_o(AUDITSVCD_SOCKET_PATH, &reply, want.name.c_str(), 5, 5, 0,
                                      MIRX2_SIGN_DISABLED),
            0);
  ASSERT_NE(reply, nullptr);
  Passwd p = ReadReply(reply);
  MsgFree(reply);
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.name, want.name);
  EXPECT_EQ(p.passwd, want.passwd);
  EXPECT_EQ(p.uid, want.uid);
  EXPECT_EQ(p.gid, want.gid);
  EXPECT_EQ(p.gecos, want.gecos);
  EXPECT_EQ(p.home, want.home);
  EXPECT_EQ(p.shell, want.shell);
  EXPECT_EQ(p.fromDirectory, want.fromDirectory);
}

// The cases without directory users (the harness has no directory client).
const std::vector<PasswdCase> kLocalCases = {
    {kName, "alice", 0, 0, true, "alice", false, 500},
    {kName, "nobody", 0, 0, false, "", false, 500},
    {kUid, nullptr, 1001, 0, true, "alice", false, 501},
    {kUid, nullptr, 4242, 0, false, "", false, 501},
    {kName2, "alice", 0, 1, true, "alice", false, 1500},
    {kUid2, nullptr, 0, 1, true, "root", false, 1501},
};

TEST(AuditQuery, PasswdQueriesByNameAndUid) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    testsrv::AuditServer server(ServerOptions());
    std::vector<PasswdCase> cases = kLocalCases;
    cases.insert(cases.end(), {
                                  {kName, "dave", 0, 0, true, "dave", true, 500},
                                  {kName2, "dave", 0, 0, true, "dave", true, 1500},
                                  {kName2, "dave", 0, 1, false, "", false, 1500},
                                  {kUid2, nullptr, 5000, 0, true, "dave", true, 1501},
                                  {kUid2, nullptr, 5000, 1, false, "", false, 1501},
                              });
    AskPasswdCases(cases);

    // What went over the wire: types, and items in order with their tags.
    auto recs = server.records();
    ASSERT_EQ(recs.size(), cases.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& m = *recs[i];
      EXPECT_FALSE(m.HasMember("error"));
      EXPECT_EQ(testsrv::Field(m, "type").GetInt(), cases[i].type);
      const auto& items = testsrv::Field(m, "items");
      bool two = cases[i].type >= 1500;
      ASSERT_EQ(items.Size(), two ? 2u : 1u);
      bool byName = cases[i].type == 500 || cases[i].type == 1500;
      EXPECT_EQ(testsrv::Field(items[0], "tag").GetInt(), byName ? 4 : 3);
      if (byName)
        EXPECT_EQ(testsrv::Str(items[0], "value"), cases[i].name);
      else
        EXPECT_EQ(testsrv::Field(items[0], "value").GetUint(), cases[i].uid);
      if (two) {
        EXPECT_EQ(testsrv::Field(items[1], "tag").GetInt(), 1);
        EXPECT_EQ(testsrv::Field(items[1], "value").GetInt(), cases[i].localOnly);
      }
    }
  }));
}

// The daemon's harness in a namespace whose /etc/passwd holds the local users.
harness::Isolated HarnessNamespace() {
  harness::Isolated iso = Namespace();
  iso.file("/etc/passwd", kLocalUsers);
  return iso;
}

TEST(AuditQuery, TheDaemonsHarnessAnswersLocalUsersQueries) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    testsrv::HarnessServer server(AUDITSVCD_SOCKET_PATH);
    AskPasswdCases(kLocalCases);
    FoundOnItsOwnSession({true, "alice", "x", "Alice Liddell", "/home/alice", "/bin/sh", 1001, 100, false});
  }));
}

const int versions[] = {2, 3, 4, 5};

// Two queries for alice on a connection of each version.
void AskOnEveryVersion() {
  for (int v : versions) {
    SCOPED_TRACE(v);
    MsgStatus st = 0;
    SessionClientData* s = SessionConnectWithTimeout(AUDITSVCD_SOCKET_PATH, QVMPrivGetMsgTable(), 5, 5, v,
                                                     MIRX2_SIGN_DISABLED, &st);
    ASSERT_NE(s, nullptr) << st;
    EXPECT_EQ(s->headerSize, v >= 5 ? 48 : v == 4 ? 34 : 8);
    for (int i = 0; i < 2; ++i) {
      MsgData* reply = nullptr;
      ASSERT_EQ(nSSQueryAuditsvcdByName(s, &reply, "alice", 5, 1), 0);
      EXPECT_EQ(ReadReply(reply).uid, 1001u);
      MsgFree(reply);
    }
    SessionClientClose(s);
  }
}

TEST(AuditQuery, EveryProtocolVersionCarriesTheQueriesToTheHarness) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    testsrv::HarnessServer server(AUDITSVCD_SOCKET_PATH);
    AskOnEveryVersion();
  }));
}

// Older protocol versions carry the same queries (the daemon serves them all).
TEST(AuditQuery, EveryProtocolVersionCarriesTheQueries) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    testsrv::AuditServer server(ServerOptions());
    AskOnEveryVersion();
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 8u);
    for (size_t i = 0; i < recs.size(); ++i) {
      EXPECT_FALSE(recs[i]->HasMember("error"));
      EXPECT_EQ(testsrv::Field(*recs[i], "version").GetInt(), versions[i / 2]);
    }
    // Versions 4 and 5 carry the pid and consecutive sequence numbers.
    for (size_t i = 4; i < 8; i += 2) {
      EXPECT_EQ(testsrv::Field(*recs[i], "pid").GetInt64(), getpid());
      EXPECT_EQ(testsrv::Field(*recs[i + 1], "seq").GetUint(),
                testsrv::Field(*recs[i], "seq").GetUint() + 1);
    }
  }));
}

TEST(AuditQuery, FoundReplyCarriesEveryField) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    testsrv::AuditServer server(ServerOptions());
    FoundOnItsOwnSession({true, "dave", "*", "Dave Bowman", "/home/dave", "/bin/bash", 5000, 5001, true});
  }));
}

TEST(AuditQuery, OwnSessionFormsWithoutDaemonGive412) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MsgData* reply = reinterpret_cast<MsgData*>(1);
    EXPECT_EQ(nSSQueryDaemonByName_o(AUDITSVCD_SOCKET_PATH, &reply, "alice", 1, 1,
                                     MIRX2_SIGN_DISABLED),
              SESS_BAD_SESSION);
    EXPECT_EQ(reply, nullptr);
    reply = reinterpret_cast<MsgData*>(1);
    EXPECT_EQ(nSSQueryAuditsvcdByUid_o(AUDITSVCD_SOCKET_PATH, &reply, 0, 1, 1, 1,
                                       MIRX2_SIGN_DISABLED),
              SESS_BAD_SESSION);
    EXPECT_EQ(reply, nullptr);
  }));
}

// The process keeps the default SIGPIPE action: a daemon that went away
// gives an error, never the signal, and nobody changes the disposition.
void QueriesAfterTheDaemonWent(testsrv::ServerProcess& server) {
  MsgStatus st = 0;
  SessionClientData* s = SessionConnectWithTimeout(AUDITSVCD_SOCKET_PATH, QVMPrivGetMsgTable(),
                                                   5, 5, 5, MIRX2_SIGN_DISABLED, &st);
  ASSERT_NE(s, nullptr);
  server.stop();
  signal(SIGPIPE, SIG_DFL);
  for (int i = 0; i < 3; ++i) {
    MsgData* reply = reinterpret_cast<MsgData*>(1);
    int r = nSSQueryDaemonByUid(s, &reply, 0, 2);
    EXPECT_TRUE(r == SESS_CLOSED || r == SESS_SOCKET_ERROR) << r;
    EXPECT_EQ(reply, nullptr);
  }
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  SessionClientClose(s);
}

TEST(AuditQuery, VanishedDaemonGivesErrorNotSigpipe) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    testsrv::AuditServer server(ServerOptions());
    QueriesAfterTheDaemonWent(server);
  }));
}

TEST(AuditQuery, VanishedHarnessGivesErrorNotSigpipe) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    testsrv::HarnessServer server(AUDITSVCD_SOCKET_PATH);
    QueriesAfterTheDaemonWent(server);
  }));
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A daemon that is stopped: its socket takes connections into the listen
// queue and nobody ever answers. Each question ends within its bound (the
// old forms waited a reply time-out, or without limit for a time-out of 0),
// and the daemon is remembered as silent by the process for a moment.
TEST(AuditQuery, AStoppedDaemonCostsEachQuestionItsBoundAndIsRemembered) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    harness::SilentSocket stopped(AUDITSVCD_SOCKET_PATH);
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(AuditClientRecentlySilent(AUDITSVCD_SOCKET_PATH));
    struct Case {
      const char* what;
      std::function<bool()> answered;
      double bound;  // seconds the question may take; checked with a margin
    } cases[] = {
        {"a ping with time-out 0", [] { return pingDaemon_internal(AUDITSVCD_SOCKET_PATH, 10, nullptr, 0, nullptr,
                                                                    nullptr, nullptr) == 1; }, 1},
        {"a passwd query within 2 s, connect 5", [] {
           MsgData* reply = nullptr;
           int r = nSSQueryAuditsvcdByName_o(AUDITSVCD_SOCKET_PATH, &reply, "alice", 5, 2, 0, MIRX2_SIGN_DISABLED);
           MsgFree(reply);
           return r == 0;
         }, 2},
        {"a session with connect 1 and reply 30", [] {
           AuditEndpoint e;
           AuditEndpointSet(&e, nullptr, 1, 30, nullptr);
           MsgStatus st = 0;
           SessionClientData* s = AuditClientOpen(&e, &st);
           AuditClientClose(s);
           return st == 0;
         }, 1},
    };
    for (const Case& c : cases) {
      double t0 = Seconds();
      EXPECT_FALSE(c.answered()) << c.what;
      double took = Seconds() - t0;
      EXPECT_LT(took, c.bound * 3 + 1) << c.what;
    }
    EXPECT_TRUE(AuditClientRecentlySilent(AUDITSVCD_SOCKET_PATH));
    EXPECT_FALSE(AuditClientRecentlySilent("/var/pellum/another"));
  }));
}

TEST(AuditQuery, SendMessageWithoutSession) {
  MsgData* reply = reinterpret_cast<MsgData*>(1);
  EXPECT_EQ(SendMessage(nullptr, QVMPrivGetMsgTable(), nullptr, &reply, 0), SESS_BAD_SESSION);
  EXPECT_EQ(reply, nullptr);
}

// Two pings answered, nothing about them in the client's log.
void PingTwice() {
  ClientContext ctx;
  InitContext(&ctx);
  MsgData* reply = nullptr;
  EXPECT_EQ(NssPing(&ctx, AUDITSVCD_SOCKET_PATH, &reply, 5), 1);
  ASSERT_NE(reply, nullptr);
  MsgType type = 0;
  EXPECT_EQ(MsgReadMsgType(reply, &type), 0);
  EXPECT_EQ(type, 10);
  MsgFree(reply);
  EXPECT_EQ(NssPing(&ctx, AUDITSVCD_SOCKET_PATH, nullptr, 5), 1);
  std::string log = FreeContext(&ctx);
  EXPECT_THAT(log, ::testing::Not(HasSubstr("NssPing")));
}

TEST(AuditQuery, PingAnsweredByTheHarnessWithoutConfigLogsNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    testsrv::HarnessServer server(AUDITSVCD_SOCKET_PATH);
    PingTwice();
  }));
}

TEST(AuditQuery, PingAnsweredWithoutConfigLogsNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    testsrv::AuditServer server(ServerOptions());
    PingTwice();
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(testsrv::Field(*recs[0], "type").GetInt(), 10);
    EXPECT_EQ(testsrv::Field(*recs[0], "items").Size(), 0u);
    EXPECT_EQ(testsrv::Field(*recs[0], "version").GetInt(), 5);
  }));
}

TEST(AuditQuery, PingWithDaemonDownLogsSessionError) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ClientContext ctx;
    InitContext(&ctx);
    MsgData* reply = nullptr;
    EXPECT_EQ(NssPing(&ctx, AUDITSVCD_SOCKET_PATH, &reply, 1), 0);
    EXPECT_EQ(reply, nullptr);
    std::string log = FreeContext(&ctx);
    EXPECT_THAT(log, HasSubstr("DEBUG: Error in parsing /etc/pellum/pellum.conf because file "
                               "does not exist."));
    EXPECT_THAT(log, HasSubstr("DEBUG: NssPing failed with session error 406:Socket error"));
  }));
}

// A daemon that requires signing (the harness reads the same settings as
// its clients) answers signed exchanges and refuses an unsigned session.
TEST(AuditQuery, TheDaemonsHarnessRequiresSignedExchanges) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = HarnessNamespace();
  iso.file(AUDITSVCD_CONFIG_FILE, "mirx2.message.signing: required\n");
  EXPECT_TRUE(iso.run([] {
    testsrv::HarnessServer server(AUDITSVCD_SOCKET_PATH);
    MsgData* reply = nullptr;
    EXPECT_EQ(pingDaemon_internal(AUDITSVCD_SOCKET_PATH, 10, &reply, 5, nullptr, nullptr, nullptr), 1);
    MsgFree(reply);
    reply = nullptr;
    ASSERT_EQ(nSSQueryAuditsvcdByUid_o(AUDITSVCD_SOCKET_PATH, &reply, 1001, 5, 5, 1, MIRX2_SIGN_REQUIRED), 0);
    EXPECT_EQ(ReadReply(reply).name, "alice");
    MsgFree(reply);
    MsgStatus st = 0;
    SessionClientData* s = SessionConnectWithTimeout(AUDITSVCD_SOCKET_PATH, QVMPrivGetMsgTable(), 5, 5, 5,
                                                     MIRX2_SIGN_DISABLED, &st);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(st, SESS_ACCESS_DENIED);
  }));
}

// The client signs and checks with the system's signature; the stand-in
// computes it independently.
TEST(AuditQuery, SignedExchangesWithIndependentPeer) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx2.message.signing: allowed\n").run([] {
    testsrv::AuditServer server(ServerOptions("required"));
    MsgData* reply = nullptr;
    EXPECT_EQ(pingDaemon_internal(AUDITSVCD_SOCKET_PATH, 10, &reply, 5, nullptr, nullptr, nullptr),
              1);
    MsgFree(reply);
    ASSERT_EQ(nSSQueryAuditsvcdByUid_o(AUDITSVCD_SOCKET_PATH, &reply, 1001, 5, 5, 1,
                                       MIRX2_SIGN_REQUIRED),
              0);
    EXPECT_EQ(ReadReply(reply).name, "alice");
    MsgFree(reply);
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 2u);
    for (auto& r : recs) {
      EXPECT_FALSE(r->HasMember("error")) << testsrv::Str(*r, "error");
      EXPECT_TRUE(testsrv::Field(*r, "signed").GetBool());
    }
    // A client that disables signing is refused by a daemon that requires it.
    MsgStatus st = 0;
    reply = reinterpret_cast<MsgData*>(1);
    EXPECT_EQ(nSSQueryDaemonByUid_o(AUDITSVCD_SOCKET_PATH, &reply, 0, 5, 5, MIRX2_SIGN_DISABLED),
              SESS_BAD_SESSION);
    EXPECT_EQ(reply, nullptr);
    SessionClientData* s = SessionConnectWithTimeout(AUDITSVCD_SOCKET_PATH, QVMPrivGetMsgTable(),
                                                     5, 5, 5, MIRX2_SIGN_DISABLED, &st);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(st, SESS_ACCESS_DENIED);
  }));
}

TEST(AuditQuery, ReplyWithWrongSignatureIsRefused) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx2.message.signing: required\n").run([] {
    testsrv::Options o = ServerOptions("allowed");
    o.badReplySignature = true;
    testsrv::AuditServer server(o);
    ClientContext ctx;
    InitContext(&ctx);
    EXPECT_EQ(NssPing(&ctx, AUDITSVCD_SOCKET_PATH, nullptr, 5), 0);
    std::string log = FreeContext(&ctx);
    EXPECT_THAT(log, HasSubstr("DEBUG: NssPing failed with session error 425:Access denied"));
    auto recs = server.records();
    ASSERT_EQ(recs.size(), 1u) << "the request itself was signed correctly";
    EXPECT_FALSE(recs[0]->HasMember("error"));
  }));
}

TEST(AuditQuery, SocketPathFromSettings) {
  ISOLATED_OR_SKIP();
  struct {
    const char* conf;
    size_t size;
    int result;
    const char* path;
  } cases[] = {
      {"", 64, 1, "/var/pellum/audit"},
      {"auditsvcd.socket: audit2\n", 64, 1, "/var/pellum/audit2"},
      {"auditsvcd.socket: /run/auditd/sock\n", 64, 1, "/run/auditd/sock"},
      {"", 12, 0, ""},
      {"auditsvcd.socket: a-very-long-socket-name-indeed\n", 24, 1, "/var/pellum/audit"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.conf);
    harness::Isolated iso = Namespace(c.conf);
    EXPECT_TRUE(iso.run([&c] {
      char buf[64] = "";
      EXPECT_EQ(GetAuditsvcdSocket(buf, c.size), c.result);
      if (c.result) {
        EXPECT_STREQ(buf, c.path);
      }
      EXPECT_EQ(GetAuditsvcdSocketReal(nullptr, buf, sizeof buf, 1), 1);
      EXPECT_STREQ(buf, "/var/pellum/audit");
    }));
  }
}

}  // namespace
