// The client context of the directory-client build: settings from
// /etc/ostrel/ostrel.conf, the session to a current-protocol server (the
// harness's echo server), requests and replies, and the file log.
#include "lib/client_common/client_context.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/server_child.h"
#include "harness/tempdir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kConf[] = "/etc/ostrel/ostrel.conf";
const char kLog[] = "/var/log/dirclient.log";
const char kSocket[] = "/var/ostrel/daemon2";

harness::Isolated Namespace(const std::string& conf, mode_t mode = 0644) {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").tmpfs("/var/log").file(kLog, "");
  if (!conf.empty()) iso.file(kConf, conf, mode);
  return iso;
}

void Init(ClientContext* ctx, const char* level = "trace") {
  InitClientContext(ctx, nullptr, nullptr, "dirclient.logdest", "file /var/log/dirclient.log",
                    "log.dirclient", level);
}

// What the emergency log holds once the context is freed.
std::string LogText() { return harness::ReadFile(kLog); }

TEST(DirClientContext, SettingsTimeoutsAndLevels) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  struct Case {
    std::string conf;
    mode_t mode;
    uint32_t rpc, connect, level;
    int sign;
  };
  const Case cases[] = {
      {"", 0644, 300, 5, 0, 0},  // no file: defaults, the caller's level (trace)
      {"mirx.timeout 1m\nmirx2.message.signing Required\nlog debug\n", 0644, 60, 5, 1, 2},
      {"mirx.timeout -1\nmirx.connect.timeout 7\nlog.dirclient error\nlog info\n", 0644, 300, 7,
       4, 0},
      {"mirx.timeout abc\nmirx.connect.timeout 2m\n", 0644, 300, 120, 0, 0},
      // refused by the trust checks: not loaded, so every setting is a default
      {"mirx.timeout 1m\nlog error\n", 0666, 300, 5, 0, 0},
  };
  for (const Case& c : cases) {
    harness::Isolated iso = Namespace(c.conf, c.mode);
    EXPECT_TRUE(iso.run([&] {
      if (c.mode == 0666) chmod(kConf, 0666);
      ClientContext ctx;
      Init(&ctx);
      EXPECT_EQ(ctx.rpcTimeout, c.rpc) << c.conf;
      EXPECT_EQ(ctx.connectTimeout, c.connect) << c.conf;
      EXPECT_EQ(ctx.logBuffer->level, c.level) << c.conf;
      EXPECT_EQ(static_cast<int>(ctx.signMode), c.sign) << c.conf;
      EXPECT_STREQ(ctx.logBuffer->socketPath, kSocket);
      EXPECT_EQ(ctx.isDockerContainer, 0);
      EXPECT_EQ(ctx.properties != nullptr, !c.conf.empty() && c.mode == 0644);
      FreeClientContext(&ctx);
    }));
  }
}

TEST(DirClientContext, GettersWithoutPropertiesGiveDefaults) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso = Namespace("");
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    ASSERT_EQ(ctx.properties, nullptr);
    EXPECT_STREQ(ClientGetProperty(&ctx, "k", "d"), "d");
    EXPECT_EQ(ClientGetPropertyInt(&ctx, "k", 9), 9);
    EXPECT_EQ(ClientGetPropertyTime(&ctx, "k", 'm', 2), 120);
    EXPECT_EQ(ClientGetPropertyBool(&ctx, "k", 1), 1);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "k", "a", "a", 0), 0);
    EXPECT_EQ(ClientIsIntegerInPropertyList(&ctx, "k", 1, "1"), 0);
    int count = 7;
    EXPECT_EQ(ClientGetValueList(&ctx, "k", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ClientPropertyIterator(&ctx, ""), nullptr);
    ClientSetProperty(&ctx, "k", "v");
    EXPECT_STREQ(ClientGetProperty(&ctx, "k", "d"), "d");
    FreeClientContext(&ctx);
  }));
}

TEST(DirClientContext, GetterTraceLinesAndFailures) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::TempDir d;
  std::string open = d.write("open.list", "x\n", 0666);
  chmod(open.c_str(), 0666);
  harness::Isolated iso = Namespace("list a, b\nn 12\nflag yes\nbad file:" + open + "\n");
  iso.bind("/var/ostrel/open.list", open);
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_STREQ(ClientGetProperty(&ctx, "list", nullptr), "a, b");
    EXPECT_EQ(ClientGetPropertyInt(&ctx, "n", 0), 12);
    EXPECT_EQ(ClientGetPropertyBool(&ctx, "flag", 0), 1);
    int count = 0;
    char** items = ClientGetValueList(&ctx, "list", &count);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; i++) free(items[i]);
    free(items);
    EXPECT_EQ(ClientGetProperty(&ctx, "bad", "d"), nullptr);
    EXPECT_EQ(ClientIsStringInPropertyList(&ctx, "bad", "x", nullptr, 0), 0);
    PropIterator* it = ClientPropertyIterator(&ctx, "l");
    EXPECT_STREQ(ClientPropertyNext(&ctx, it), "list");
    EXPECT_EQ(ClientPropertyNext(&ctx, it), nullptr);
    FreePropertyIterator(it);
    FreeClientContext(&ctx);
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("GetProperty('list', 0) => 0, \"a, b\""));
    EXPECT_THAT(log, HasSubstr("GetPropertyInt('n', 0) => status=0, value=12"));
    EXPECT_THAT(log, HasSubstr("GetPropertyBool('flag', false) => 0, true"));
    EXPECT_THAT(log, HasSubstr("GetValueList('list') => status=0, size=2"));
    EXPECT_THAT(log, HasSubstr("\t=>b"));
    EXPECT_THAT(log, HasSubstr("ERROR: Failed to read property 'bad' from file "
                               "'/etc/ostrel/ostrel.conf': file is world writable or not root "
                               "owned"));
    EXPECT_THAT(log, HasSubstr("DEBUG: Failure in list match for key 'bad'"));
    EXPECT_THAT(log, HasSubstr("PropertyNext() => 'list'"));
    EXPECT_THAT(log, HasSubstr("PropertyNext() => 0"));
  }));
}

TEST(DirClientContext, SessionFollowsTheSettingButLogForwardingKeepsItsPath) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso = Namespace("mirx.connect.timeout 2\n");
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    EXPECT_EQ(IsMIRX2SessionClosed(&ctx), 1);
    EXPECT_EQ(OpenMIRX2Session(&ctx), 0);  // nothing at the default path
    {
      harness::EchoChild echo("/var/ostrel/other");
      ClientSetProperty(&ctx, "idlinkd.clients.socket2", "/var/ostrel/other");
      ASSERT_EQ(OpenMIRX2Session(&ctx), 1);
      EXPECT_EQ(IsMIRX2SessionClosed(&ctx), 0);
      EXPECT_STREQ(ctx.logBuffer->socketPath, kSocket);
      // The connection ends (from this side, so that the server need not
      // wait out its read time-out before it stops): closed.
      shutdown(ctx.session->readFd, SHUT_RDWR);
      EXPECT_EQ(IsMIRX2SessionClosed(&ctx), 1);
    }
    FreeClientContext(&ctx);
    EXPECT_THAT(LogText(),
                HasSubstr("Failed to open connection to idlinkd through '/var/ostrel/daemon2'"));
  }));
}

// The string item of a reply.
std::string FirstString(MsgData* reply) {
  char* s = nullptr;
  EXPECT_EQ(MsgReadString(reply, &s), 0);
  std::string out = s ? s : "<null>";
  FreeString(s, 0);
  return out;
}

int gReconnects = 0;
int FailingReconnect(ClientContext*, MsgData*, uint32_t, MsgStatus* status) {
  gReconnects++;
  *status = SESS_CLOSED;
  return 1;
}
int Reopen(ClientContext* ctx, MsgData*, uint32_t, MsgStatus* status) {
  gReconnects++;
  *status = 0;
  return OpenMIRX2Session(ctx) ? 0 : 1;
}

TEST(DirClientContext, SendKeepsEarlierRepliesWhenALaterSendFails) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso = Namespace("mirx.connect.timeout 2\nmirx.timeout 5\n");
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    auto echo = std::make_unique<harness::EchoChild>(kSocket);
    ASSERT_EQ(OpenMIRX2Session(&ctx), 1);
    MsgData* req = NewClientMsg(&ctx, 100);
    ASSERT_NE(req, nullptr);
    ASSERT_EQ(MsgWriteString(req, "first"), 0);
    MsgData* reply = Send(&ctx, req, nullptr);
    ASSERT_NE(reply, nullptr);

    // The session is gone (closed first: the echo server would otherwise wait
    // out its read time-out before it stops).
    SessionClientClose(ctx.session);
    ctx.session = nullptr;
    echo.reset();
    MsgData* req2 = NewClientMsg(&ctx, 100);
    ASSERT_EQ(MsgWriteString(req2, "second"), 0);
    gReconnects = 0;
    EXPECT_EQ(Send(&ctx, req2, FailingReconnect), nullptr);
    EXPECT_EQ(gReconnects, 1);
    // The first reply is still the caller's to read.
    EXPECT_EQ(FirstString(reply), "first");

    // A reconnect that reopens the session sends the request once more.
    echo = std::make_unique<harness::EchoChild>(kSocket);
    MsgData* req3 = NewClientMsg(&ctx, 100);
    ASSERT_EQ(MsgWriteString(req3, "third"), 0);
    gReconnects = 0;
    SessionClientClose(ctx.session);
    ctx.session = nullptr;
    MsgData* reply3 = Send(&ctx, req3, Reopen);
    EXPECT_EQ(gReconnects, 1);
    ASSERT_NE(reply3, nullptr);
    EXPECT_EQ(FirstString(reply3), "third");
    FreeClientContext(&ctx);
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("TRACE: Request: ControlPing["));
    EXPECT_THAT(log, HasSubstr("TRACE: Reply: ControlPing["));
    EXPECT_THAT(log, HasSubstr("WARNING: Failed to send message: "));
    EXPECT_THAT(log, HasSubstr(", MsgType: 100."));
    EXPECT_THAT(log, HasSubstr("DEBUG: Successfully reconnected to idlinkd"));
  }));
}

TEST(DirClientContext, OneWaySendReturnsNullWithoutFailure) {
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso = Namespace("mirx.connect.timeout 2\n");
  EXPECT_TRUE(iso.run([] {
    ClientContext ctx;
    Init(&ctx);
    harness::EchoChild echo(kSocket);
    ASSERT_EQ(OpenMIRX2Session(&ctx), 1);
    MsgData* req = NewClientMsg(&ctx, 1200);
    ASSERT_NE(req, nullptr);
    ASSERT_EQ(MsgWriteString(req, "x"), 0);
    EXPECT_EQ(Send(&ctx, req, nullptr), nullptr);
    FreeClientContext(&ctx);
    EXPECT_THAT(LogText(), Not(HasSubstr("Failed to send")));
  }));
}

TEST(DirClientContext, FileLogLines) {
  harness::TempDir d;
  std::string path = d.write("log", "");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LogToFile(9, nullptr, fd, "hello %d", 5), 0);
  EXPECT_EQ(LogToFile(4, "prog", fd, "%s", "bad"), 0);
  close(fd);
  std::string text = harness::ReadFile(path);
  EXPECT_THAT(text, HasSubstr(" unkown[" + std::to_string(getpid()) + "] INFO: hello 5\n"));
  EXPECT_THAT(text, HasSubstr(" prog[" + std::to_string(getpid()) + "] ERROR: bad\n"));
  int rd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(LogToFile(2, "p", rd, "x"), 102);
  close(rd);
}

int gRuns = 0;
void Count(void*) { gRuns++; }

TEST(DirClientContext, DontCleanupRunsNothing) {
  CleanupList* list = InitCleanup();
  for (int i = 0; i < 120; i++) AddCleanup(list, Count, nullptr);
  gRuns = 0;
  DontCleanup(list);
  EXPECT_EQ(gRuns, 0);
  EXPECT_STREQ(CPropsErr2Str(305), "file is world writable or not root owned");
}

}  // namespace
