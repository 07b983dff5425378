// The client context: settings from /etc/pellum/pellum.conf, its session to
// the audit daemon (the Python stand-in, and the daemon's harness) and its
// logged getters, in a private namespace.
#include "lib/client_common/client_context.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lib/client_common/audit_server.h"
#include "harness/isolated.h"
#include "harness/silent_socket.h"
#include "harness/tempdir.h"
#include "lib/client_common/audit_query.h"
#include "lib/client_common/audit_socket.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/container_check.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kClientLog[] = "/var/pellum/client.log";

harness::Isolated Namespace(const std::string& conf) {
  harness::Isolated iso;
  iso.systemDirs()
      .file("/var/pellum/test.passwd", "root:x:0:0:root:/root:/bin/bash\n")
      .file(kClientLog, "");
  if (!conf.empty()) iso.file(AUDITSVCD_CONFIG_FILE, conf);
  return iso;
}

testsrv::Options ServerAt(const std::string& socket) {
  testsrv::Options o;
  o.socket = socket;
  o.passwd = "/var/pellum/test.passwd";
  o.record = "/var/pellum/test.record";
  return o;
}

void Init(ClientContext* ctx, const char* level = "INFO") {
  InitClientContext(ctx, QVMPrivGetMsgTable(), 107, nullptr, nullptr, "auditlevel.logdest",
                    "file /var/pellum/client.log", "log", level);
}

// The texts of every log record the stand-in received.
std::vector<std::string> LoggedTexts(const testsrv::AuditServer& server) {
  std::vector<std::string> out;
  for (auto& m : server.records()) {
    if (!m->HasMember("records")) continue;
    for (auto& r : (*m)["records"].GetArray()) out.push_back(testsrv::Str(r, "text"));
  }
  return out;
}

TEST(ClientContext, DefaultsWithoutConfigFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("").run([] {
    ClientContext ctx;
    InitClientContext(&ctx, QVMPrivGetMsgTable(), 107, nullptr, nullptr, "auditlevel.logdest",
                      "file /var/log/pellum_client.log", "log", "INFO");
    EXPECT_EQ(ctx.rpcTimeout, 300u);
    EXPECT_EQ(ctx.connectTimeout, 5u);
    EXPECT_EQ(ctx.signMode, MIRX2_SIGN_DISABLED);
    EXPECT_EQ(ctx.table, QVMPrivGetMsgTable());
    EXPECT_EQ(ctx.isDockerContainer, IsDockerContainer() ? 1 : 0);
    EXPECT_EQ(ctx.session, nullptr);
    ASSERT_NE(ctx.logBuffer, nullptr);
    EXPECT_STREQ(ctx.logBuffer->destination, "file /var/log/pellum_client.log");
    EXPECT_EQ(ctx.logBuffer->level, 2u);
    EXPECT_STREQ(ctx.logBuffer->socketPath, "/var/pellum/audit");
    EXPECT_EQ(ctx.logBuffer->logMsgType, 107);
    ASSERT_NE(ctx.programName, nullptr);
    EXPECT_STREQ(ctx.programName, LoadProgramName(&ctx));
    EXPECT_EQ(ClientGetPropertyTime(&ctx, "some.period", 'm', 2), 120);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "some.list", "b", "a, b"), 1);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "some.list", "c", "a, b"), 0);
    EXPECT_EQ(ClientGetPropertyInt(&ctx, "some.int", 42), 42);
    EXPECT_EQ(ClientGetPropertyBool(&ctx, "some.bool", 1), 1);
    EXPECT_STREQ(ClientGetProperty(&ctx, "some.string", "dflt"), "dflt");
    EXPECT_EQ(ClientGetProperty(&ctx, "some.string", nullptr), nullptr);
    FreeClientContext(&ctx);
  }));
}

TEST(ClientContext, SettingsAndNegativeTimeouts) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx.timeout: -3\n"
                        "mirx.connect.timeout: -1\n"
                        "mirx2.message.signing: Allowed\n"
                        "log: DEBUG\n"
                        "auditsvcd.socket: audit2\n")
                  .run([] {
                    testsrv::AuditServer server(ServerAt("/var/pellum/audit2"));
                    ClientContext ctx;
                    Init(&ctx);
                    EXPECT_EQ(ctx.rpcTimeout, 300u);
                    EXPECT_EQ(ctx.connectTimeout, 5u);
                    EXPECT_EQ(ctx.signMode, MIRX2_SIGN_ALLOWED);
                    EXPECT_EQ(ctx.logBuffer->level, 1u);
                    EXPECT_STREQ(ctx.logBuffer->socketPath, "/var/pellum/audit2");
                    EXPECT_EQ(StartMirx2Logging(&ctx), 1);
                    FreeClientContext(&ctx);
                    auto texts = LoggedTexts(server);
                    EXPECT_THAT(texts, ::testing::Contains(
                                           "Illegal value for property mirx.timeout: -3 -- value "
                                           "must be non-negative. Using 300"));
                    EXPECT_THAT(texts, ::testing::Contains(
                                           "Illegal value for property mirx.connect.timeout: -1 "
                                           "-- value must be non-negative. Using 5"));
                  }));
}

// Both spellings of the socket setting reach the daemon, from the context
// and from the queries alike.
struct SocketCase {
  const char* conf;
  const char* socket;
};
const SocketCase kSocketCases[] = {
    {"", "/var/pellum/audit"},
    {"auditsvcd.socket: audit2\n", "/var/pellum/audit2"},
    {"auditsvcd.socket: /var/ostrel/auditd.sock\n", "/var/ostrel/auditd.sock"},
};

// The context's session goes to the configured socket (opening it again
// replaces it): a query for root and a ping are answered there.
void AskThroughTheContext(const char* socket) {
  ClientContext ctx;
  Init(&ctx);
  ASSERT_EQ(OpenMIRX2Session(&ctx), 1);
  ASSERT_EQ(OpenMIRX2Session(&ctx), 1) << "opening again replaces the session";
  MsgData* reply = nullptr;
  EXPECT_EQ(nSSQueryDaemonByName(ctx.session, &reply, "root", 5), 0);
  MsgFree(reply);
  char path[108];
  ASSERT_EQ(GetAuditsvcdSocket(path, sizeof path), 1);
  EXPECT_STREQ(path, socket);
  EXPECT_EQ(NssPing(&ctx, path, nullptr, 5), 1);
  FreeClientContext(&ctx);
}

// The harness, reading the same settings, logs what the context forwards,
// with its peer.
TEST(ClientContext, IllegalTimeoutsReachTheDaemonsHarnessLog) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx.timeout: -3\n"
                        "mirx.connect.timeout: -1\n"
                        "log: DEBUG\n"
                        "logger.destination: /var/pellum/harness.log\n"
                        "logger.file.flush.frequency: 0\n")
                  .run([] {
                    {
                      testsrv::HarnessServer server("/var/pellum/audit");
                      ClientContext ctx;
                      Init(&ctx);
                      EXPECT_EQ(StartMirx2Logging(&ctx), 1);
                      FreeClientContext(&ctx);
                    }
                    std::string log = harness::ReadFile("/var/pellum/harness.log");
                    EXPECT_THAT(log, HasSubstr("uid 0] Illegal value for property mirx.timeout: -3 -- value must be "
                                               "non-negative. Using 300\n"));
                    EXPECT_THAT(log, HasSubstr("uid 0] Illegal value for property mirx.connect.timeout: -1 -- value "
                                               "must be non-negative. Using 5\n"));
                  }));
}

TEST(ClientContext, SessionToTheConfiguredSocket) {
  ISOLATED_OR_SKIP();
  for (auto& c : kSocketCases) {
    SCOPED_TRACE(c.socket);
    EXPECT_TRUE(Namespace(c.conf).run([&c] {
      testsrv::AuditServer server(ServerAt(c.socket));
      AskThroughTheContext(c.socket);
      EXPECT_EQ(server.records().size(), 2u);
    }));
  }
}

TEST(ClientContext, SessionToTheConfiguredSocketOfTheDaemonsHarness) {
  ISOLATED_OR_SKIP();
  for (auto& c : kSocketCases) {
    SCOPED_TRACE(c.socket);
    EXPECT_TRUE(Namespace(c.conf).run([&c] {
      testsrv::HarnessServer server(c.socket);
      AskThroughTheContext(c.socket);
    }));
  }
}

TEST(ClientContext, FailedSessionIsLoggedToTheEmergencyLog) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("log: DEBUG\n").run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_EQ(OpenMIRX2Session(&ctx), 0);
    EXPECT_EQ(ctx.session, nullptr);
    FreeClientContext(&ctx);
    EXPECT_THAT(harness::ReadFile(kClientLog),
                HasSubstr("DEBUG: Failed to open connection to auditsvcd through "
                          "'/var/pellum/audit' Socket error ("));
  }));
}

// A stopped daemon (its socket takes connections that nobody answers) with
// a connect time-out of 0: the handshake is bounded all the same.
TEST(ClientContext, AStoppedDaemonWithConnectTimeoutZeroIsGivenUpOn) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx.connect.timeout: 0\n").run([] {
    harness::SilentSocket stopped("/var/pellum/audit");
    ASSERT_TRUE(stopped.ok());
    alarm(30);  // a wait without limit ends the child, failing the case
    ClientContext ctx;
    Init(&ctx);
    time_t t0 = time(nullptr);
    EXPECT_EQ(OpenMIRX2Session(&ctx), 0);
    EXPECT_LE(time(nullptr) - t0, 5);
    EXPECT_EQ(ctx.session, nullptr);
    FreeClientContext(&ctx);
    alarm(0);
  }));
}

TEST(ClientContext, GetterTraceLines) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("log: TRACE\nnumber: 12abc\nflag: yes\nname: value\n").run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_STREQ(ClientGetProperty(&ctx, "name", "d"), "value");
    EXPECT_EQ(ClientGetProperty(&ctx, "missing", nullptr), nullptr);
    EXPECT_EQ(ClientGetPropertyInt(&ctx, "number", 7), 12);
    EXPECT_EQ(ClientGetPropertyBool(&ctx, "flag", 0), 1);
    EXPECT_EQ(ClientGetPropertyTime(&ctx, "period", 'h', 2), 7200);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "list", "x", "x y"), 1);
    FreeClientContext(&ctx);
    std::string log = harness::ReadFile(kClientLog);
    std::string docker = std::string("TRACE: ctxt->isDockerContainer: ") +
                         (IsDockerContainer() ? "1" : "0") + "\n";
    EXPECT_THAT(log, HasSubstr(docker));
    for (const char* line : {
             "TRACE: GetProperty('name', \"d\") => 0, \"value\"\n",
             "TRACE: GetProperty('missing', 0) => 0, 0\n",
             "TRACE: GetPropertyInt('number', 7) => status=0, value=12\n",
             "TRACE: GetPropertyBool('flag', false) => 0, true\n",
             "TRACE: GetPropertyTime('period', 2) => status=0, value=7200\n",
             "TRACE: IsInListPropertyList('list', 'x') => 0, true\n",
         })
      EXPECT_THAT(log, HasSubstr(line));
  }));
}

// A list file that fails the trust checks refuses the whole test, even when
// the default list would hold the string.
TEST(ClientContext, RefusedListFileGivesFalseAndIsReported) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Namespace("log: DEBUG\nusers: file:/etc/pellum/users.list\n");
  iso.file("/etc/pellum/users.list", "alice\nbob\n", 0666);
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "users", "alice", "alice bob"), 0);
    FreeClientContext(&ctx);
    EXPECT_THAT(harness::ReadFile(kClientLog),
                HasSubstr("ERROR: Error in parsing users because of security reason.\n"
                          "Please make sure config file must be:\n1. Owned by root."));
  }));
}

TEST(ClientContext, LogLevelLookupWalksUpTheKey) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("log.a: warning\nlog: ERROR\n").run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_STREQ(GetLogLevel(&ctx, "log.a.b", "INFO"), "warning");
    EXPECT_STREQ(GetLogLevel(&ctx, "log.c.d", "INFO"), "ERROR");
    EXPECT_STREQ(GetLogLevel(&ctx, "other.x", "INFO"), "INFO");
    EXPECT_EQ(ctx.logBuffer->level, 4u) << "the level key \"log\" itself";
    FreeClientContext(&ctx);
  }));
}

TEST(ClientContext, LevelNames) {
  struct {
    const char* name;
    uint32_t level;
  } cases[] = {{"TRACE", 0}, {"debug", 1}, {"Info", 2}, {"WARN", 3}, {"warning", 3},
               {"ERROR", 4}, {"verbose", 2}, {"FATAL", 2}, {"", 2},   {nullptr, 2}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(Str2LogLevel(c.name), c.level);
  }
}

TEST(ClientContext, OverrideMode) {
  struct {
    const char* value;
    int result;
  } cases[] = {{"1", 1}, {"yes", 0}, {"11", 0}, {"", 0}, {nullptr, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("QHN_OVERRIDE_MODE", c.value, 1);
    else
      unsetenv("QHN_OVERRIDE_MODE");
    EXPECT_EQ(IsOverrideEnabled(nullptr), c.result);
  }
  unsetenv("QHN_OVERRIDE_MODE");
}

// A setting naming a key file for protected blobs hands it to the message
// layer's loader, which takes root-only files alone.
TEST(ClientContext, BlobKeyFileSetting) {
  ISOLATED_OR_SKIP();
  std::string keys;
  for (int i = 0; i < 16; ++i) {
    char line[32];
    snprintf(line, sizeof line, "%016llx\n", 0x13579bdf2468ace0ULL + 0x0101010101010101ULL * i);
    keys += line;
  }
  struct {
    mode_t mode;
    bool refused;
  } cases[] = {{0600, false}, {0644, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    harness::Isolated iso = Namespace("log: DEBUG\nmirx.blob.keyfile: /etc/pellum/blob.keys\n");
    iso.file("/etc/pellum/blob.keys", keys, c.mode);
    EXPECT_TRUE(iso.run([&c] {
      ClientContext ctx;
      Init(&ctx);
      FreeClientContext(&ctx);
      std::string log = harness::ReadFile(kClientLog);
      if (c.refused)
        EXPECT_THAT(log, HasSubstr("ERROR: Cannot load the message key file "
                                   "'/etc/pellum/blob.keys'"));
      else
        EXPECT_THAT(log, Not(HasSubstr("key file")));
    }));
  }
}

TEST(ClientContext, ReconnectAndMessageCleanup) {
  CProperties* props = nullptr;
  ASSERT_EQ(newProps(&props, 0, 0), 0);
  ClientContext ctx;
  InitClientContext(&ctx, QVMPrivGetMsgTable(), 107, props, nullptr, "d", nullptr, "l",
                    "ERROR");
  EXPECT_EQ(ctx.properties, props);
  static int calls;
  calls = 0;
  ctx.msgCleanup = InitCleanup();
  AddCleanup(ctx.msgCleanup, [](void*) { ++calls; }, nullptr);
  RegisterReconnect(&ctx, [](void*) { return 0; }, &ctx);
  EXPECT_NE(ctx.reconnect, nullptr);
  EXPECT_EQ(ctx.reconnectArg, &ctx);
  ctx.reconnectNesting = 1;
  FreeMessages(&ctx);
  EXPECT_EQ(calls, 0) << "held while a reconnect runs";
  ctx.reconnectNesting = 0;
  FreeMessages(&ctx);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ctx.msgCleanup, nullptr);
  FreeClientContext(&ctx);
  EXPECT_EQ(calls, 1);
  RegisterReconnect(nullptr, nullptr, nullptr);
}

}  // namespace
