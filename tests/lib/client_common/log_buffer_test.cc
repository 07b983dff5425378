// Log forwarding to the audit daemon's socket and the emergency log, against
// the Python stand-in of the daemon, and the daemon's harness.
#include "lib/client_common/log_buffer.h"

#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lib/client_common/audit_server.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LogBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = tmp_.sub("audit");
    emergency_ = tmp_.write("emergency.log", "");
    opts_.socket = socket_;
    opts_.passwd = tmp_.write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    opts_.record = tmp_.sub("record.jsonl");
  }

  LogBuffer* newBuffer(uint32_t level = LOGBUF_DEBUG, std::string dest = "") {
    if (dest.empty()) dest = "file " + emergency_;
    int status = -1;
    LogBuffer* b = LogBufferNew("logtest", dest.c_str(), level, socket_.c_str(), 2, 5,
                                QVMPrivGetMsgTable(), 107, MIRX2_SIGN_DISABLED, &status);
    EXPECT_EQ(status, 0);
    return b;
  }

  std::string emergency() const { return harness::ReadFile(emergency_); }

  harness::TempDir tmp_;
  std::string socket_, emergency_;
  testsrv::Options opts_;
};

TEST_F(LogBufferTest, LinesBeforeStartArriveAsOneMessage) {
  testsrv::AuditServer server(opts_);
  LogBuffer* b = newBuffer();
  EXPECT_EQ(LogBufferWrite2(b, LOGBUF_INFO, "a.cc", 12, "fa", "first %d", 1), 0);
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_WARN, "second"), 0);
  EXPECT_EQ(LogBufferWrite2(b, LOGBUF_ERROR, "c.cc", 34, "fc", "%s", "third"), 0);
  EXPECT_TRUE(server.records().empty()) << "nothing is sent before logging starts";
  EXPECT_EQ(LogBufferStartLogging(b), 0);

  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  const auto& m = *recs[0];
  EXPECT_EQ(testsrv::Field(m, "type").GetInt(), 107);
  EXPECT_FALSE(m.HasMember("error")) << testsrv::Str(m, "error");
  const auto& r = testsrv::Field(m, "records");
  ASSERT_EQ(r.Size(), 3u);
  struct Want {
    int level;
    const char *file, *function, *text;
    int line;
  } want[] = {{2, "a.cc", "fa", "first 1", 12},
              {3, "<null>", "<null>", "second", 0},
              {4, "c.cc", "fc", "third", 34}};
  time_t now = time(nullptr);
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testsrv::Str(r[i], "program"), "logtest");
    EXPECT_EQ(testsrv::Field(r[i], "pid").GetInt(), getpid());
    EXPECT_EQ(testsrv::Field(r[i], "level").GetInt(), want[i].level);
    EXPECT_EQ(testsrv::Str(r[i], "file"), want[i].file);
    EXPECT_EQ(testsrv::Field(r[i], "line").GetInt(), want[i].line);
    EXPECT_EQ(testsrv::Str(r[i], "function"), want[i].function);
    EXPECT_EQ(testsrv::Str(r[i], "text"), want[i].text);
    EXPECT_LE(std::llabs(testsrv::Field(r[i], "time").GetInt64() - now), 5);
  }
  EXPECT_EQ(LogBufferClose(b), 0);
  EXPECT_EQ(emergency(), "");
}

TEST_F(LogBufferTest, AfterStartEachLineIsSentAtOnceOnOneSession) {
  testsrv::AuditServer server(opts_);
  LogBuffer* b = newBuffer();
  EXPECT_EQ(LogBufferStartLogging(b), 0);
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "one"), 0);
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "two"), 0);
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(testsrv::Str(testsrv::Field(*recs[0], "records")[0], "text"), "one");
  EXPECT_EQ(testsrv::Str(testsrv::Field(*recs[1], "records")[0], "text"), "two");
  EXPECT_EQ(testsrv::Field(*recs[1], "seq").GetUint(),
            testsrv::Field(*recs[0], "seq").GetUint() + 1);
  LogBufferClose(b);
}

TEST_F(LogBufferTest, DaemonDownSendsPendingAndLaterLinesToEmergencyLog) {
  LogBuffer* b = newBuffer();
  LogBufferWrite(b, LOGBUF_INFO, "pending one");
  LogBufferWrite(b, LOGBUF_WARN, "pending two");
  EXPECT_NE(LogBufferStartLogging(b), 0);
  LogBufferWrite(b, LOGBUF_ERROR, "later");
  EXPECT_EQ(LogBufferClose(b), 0);
  std::string log = emergency();
  EXPECT_THAT(log, HasSubstr("logtest[" + std::to_string(getpid()) +
                             "] DEBUG: Failed to open logging connection to auditsvcd through '" +
                             socket_ + "': Socket error"));
  EXPECT_THAT(log, HasSubstr("INFO: pending one\n"));
  EXPECT_THAT(log, HasSubstr("WARNING: pending two\n"));
  EXPECT_THAT(log, HasSubstr("ERROR: later\n"));
  EXPECT_LT(log.find("Failed to open"), log.find("pending one"));
  EXPECT_LT(log.find("pending two"), log.find("later"));
}

// With logging started and one line delivered, the daemon stops and then
// comes back: the later lines go to the emergency log at `path`, for good.
// That log.
std::string LinesAfterAStop(LogBuffer* b, const std::function<void()>& stop, const std::function<void()>& restart,
                            const std::string& path) {
  EXPECT_EQ(LogBufferStartLogging(b), 0);
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "delivered"), 0);
  stop();
  EXPECT_NE(LogBufferWrite(b, LOGBUF_INFO, "undelivered"), 0);
  restart();  // back, but too late
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "after"), 0);
  LogBufferClose(b);
  std::string log = harness::ReadFile(path);
  EXPECT_THAT(log, HasSubstr("INFO: undelivered\n"));
  EXPECT_THAT(log, HasSubstr("INFO: after\n"));
  EXPECT_EQ(log.find(": delivered"), std::string::npos);
  return log;
}

TEST_F(LogBufferTest, DaemonStoppingDivertsForGood) {
  auto server = std::make_unique<testsrv::AuditServer>(opts_);
  std::string log = LinesAfterAStop(
      newBuffer(), [&] { server->stop(); }, [&] { server = std::make_unique<testsrv::AuditServer>(opts_); },
      emergency_);
  EXPECT_THAT(log, HasSubstr("WARNING: Failed to send log message: "));
  auto recs = server->records();
  ASSERT_EQ(recs.size(), 1u) << "only the first line reached the daemon";
  EXPECT_EQ(testsrv::Str(testsrv::Field(*recs[0], "records")[0], "text"), "delivered");
}

TEST_F(LogBufferTest, ReconnectReplacesAnOpenSessionOnly) {
  testsrv::AuditServer server(opts_);
  LogBuffer* b = newBuffer();
  EXPECT_EQ(LogBufferReconnect(b), 0);
  EXPECT_EQ(b->session, nullptr) << "nothing to reconnect";
  EXPECT_EQ(LogBufferStartLogging(b), 0);
  ASSERT_NE(b->session, nullptr);
  EXPECT_EQ(LogBufferReconnect(b), 0);
  ASSERT_NE(b->session, nullptr);
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "after reconnect"), 0);
  LogBufferClose(b);
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(testsrv::Str(testsrv::Field(*recs[0], "records")[0], "text"), "after reconnect");
  EXPECT_EQ(LogBufferReconnect(nullptr), 0);
}

TEST_F(LogBufferTest, LinesBelowTheLevelAreNeitherSentNorCopied) {
  LogBuffer* b = newBuffer(LOGBUF_WARN);
  EXPECT_FALSE(LogBufferIsLevelEnabled(b, LOGBUF_INFO));
  EXPECT_TRUE(LogBufferIsLevelEnabled(b, LOGBUF_WARN));
  LogBufferWrite(b, LOGBUF_INFO, "too low");
  EXPECT_EQ(b->pending, nullptr);
  LogBufferWrite(b, LOGBUF_ERROR, "kept");
  LogBufferClose(b);
  std::string log = emergency();
  EXPECT_THAT(log, HasSubstr("ERROR: kept\n"));
  EXPECT_THAT(log, Not(HasSubstr("too low")));
}

TEST_F(LogBufferTest, CloseWithoutStartCopiesPendingLines) {
  testsrv::AuditServer server(opts_);
  LogBuffer* b = newBuffer();
  LogBufferWrite(b, LOGBUF_INFO, "never sent");
  EXPECT_EQ(LogBufferClose(b), 0);
  EXPECT_THAT(emergency(), HasSubstr("INFO: never sent\n"));
  EXPECT_TRUE(server.records().empty());
}

TEST_F(LogBufferTest, LongTextIsCutTo1023Characters) {
  testsrv::AuditServer server(opts_);
  LogBuffer* b = newBuffer();
  LogBufferStartLogging(b);
  std::string longText(3000, 'x');
  EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "%s", longText.c_str()), 0);
  LogBufferClose(b);
  auto recs = server.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(testsrv::Str(testsrv::Field(*recs[0], "records")[0], "text"), longText.substr(0, 1023));
}

// A namespace for the daemon's harness, which logs to kHarnessLog; the
// buffer's emergency log is kEmergency.
const char kHarnessLog[] = "/var/pellum/harness.log";
const char kEmergency[] = "/var/pellum/emergency.log";
const char kHarnessSocket[] = "/var/pellum/audit";

harness::Isolated HarnessNamespace() {
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/pellum/pellum.conf",
            std::string("logger.destination: ") + kHarnessLog + "\nlogger.file.flush.frequency: 0\n")
      .file(kEmergency, "");
  return iso;
}

LogBuffer* HarnessBuffer() {
  int status = -1;
  LogBuffer* b = LogBufferNew("logtest", (std::string("file ") + kEmergency).c_str(), LOGBUF_DEBUG, kHarnessSocket,
                              2, 5, QVMPrivGetMsgTable(), 107, MIRX2_SIGN_DISABLED, &status);
  EXPECT_EQ(status, 0);
  return b;
}

// How a forwarded line starts in the harness's log.
std::string FromThisPeer() { return "[peer pid " + std::to_string(getpid()) + " uid 0] "; }

// The harness writes the forwarded lines, pending ones and later ones, into
// its own log, each with the peer's pid and uid as the kernel gives them;
// nothing goes to the emergency log.
TEST(LogBufferOnTheHarness, ForwardedLinesReachTheDaemonsLog) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    {
      testsrv::HarnessServer server(kHarnessSocket);
      LogBuffer* b = HarnessBuffer();
      EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "before start"), 0);
      EXPECT_EQ(LogBufferStartLogging(b), 0);
      EXPECT_EQ(LogBufferWrite(b, LOGBUF_WARN, "after start"), 0);
      EXPECT_EQ(LogBufferClose(b), 0);
    }  // stopped: its log is complete
    std::string log = harness::ReadFile(kHarnessLog);
    EXPECT_THAT(log, HasSubstr(FromThisPeer() + "before start"));
    EXPECT_THAT(log, HasSubstr(FromThisPeer() + "after start"));
    EXPECT_EQ(harness::ReadFile(kEmergency), "");
  }));
}

TEST(LogBufferOnTheHarness, LinesClosedBeforeTheStartStayLocal) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    {
      testsrv::HarnessServer server(kHarnessSocket);
      LogBuffer* b = HarnessBuffer();
      LogBufferWrite(b, LOGBUF_INFO, "never sent");
      EXPECT_EQ(LogBufferClose(b), 0);
    }
    EXPECT_THAT(harness::ReadFile(kEmergency), HasSubstr("INFO: never sent\n"));
    EXPECT_THAT(harness::ReadFile(kHarnessLog), Not(HasSubstr("never sent")));
  }));
}

TEST(LogBufferOnTheHarness, AReconnectedSessionKeepsDelivering) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    {
      testsrv::HarnessServer server(kHarnessSocket);
      LogBuffer* b = HarnessBuffer();
      EXPECT_EQ(LogBufferStartLogging(b), 0);
      EXPECT_EQ(LogBufferReconnect(b), 0);
      ASSERT_NE(b->session, nullptr);
      EXPECT_EQ(LogBufferWrite(b, LOGBUF_INFO, "after reconnect"), 0);
      LogBufferClose(b);
    }
    EXPECT_THAT(harness::ReadFile(kHarnessLog), HasSubstr(FromThisPeer() + "after reconnect"));
    EXPECT_EQ(harness::ReadFile(kEmergency), "");
  }));
}

TEST(LogBufferOnTheHarness, AStoppedDaemonDivertsForGood) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HarnessNamespace().run([] {
    auto server = std::make_unique<testsrv::HarnessServer>(kHarnessSocket);
    LinesAfterAStop(
        HarnessBuffer(), [&] { server->stop(); },
        [&] { server = std::make_unique<testsrv::HarnessServer>(kHarnessSocket); }, kEmergency);
    server.reset();  // its log complete
    std::string daemon = harness::ReadFile(kHarnessLog);
    EXPECT_THAT(daemon, HasSubstr(FromThisPeer() + "delivered"));
    EXPECT_THAT(daemon, Not(HasSubstr(FromThisPeer() + "after")));
  }));
}

TEST_F(LogBufferTest, MissingEmergencyFileGivesNullLog) {
  std::string dest = "file " + tmp_.sub("missing.log");
  LogBuffer* b = newBuffer(LOGBUF_DEBUG, dest);
  LogBufferWrite(b, LOGBUF_INFO, "dropped");
  EXPECT_NE(LogBufferStartLogging(b), 0);
  ASSERT_NE(b->emergency, nullptr);
  EXPECT_EQ(b->emergency->kind, CLOG_KIND_NULL);
  LogBufferClose(b);
  EXPECT_NE(access(tmp_.sub("missing.log").c_str(), F_OK), 0) << "never created";
}

TEST(LogBufferFacility, NamesAreExact) {
  struct {
    const char* name;
    int facility;
  } cases[] = {{"auth", LOG_AUTH},     {"security", LOG_AUTH}, {"local3", LOG_LOCAL3},
               {"local7", LOG_LOCAL7}, {"cron", LOG_CRON},     {"syslog", LOG_SYSLOG},
               {"audit", LOG_AUTH},    {"user", LOG_USER},     {"LOCAL3", -1},
               {"local8", -1},         {"", -1},               {nullptr, -1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(Str2Facility(c.name), c.facility);
  }
}

// What kind of emergency log each destination gives.
TEST(LogBufferFacility, DestinationKinds) {
  struct {
    const char* dest;
    int kind;
  } cases[] = {{"LOCAL3", CLOG_KIND_NULL},  {"nonsense", CLOG_KIND_NULL},
               {nullptr, CLOG_KIND_NULL},   {"local3", CLOG_KIND_SYSLOG},
               {"syslog", CLOG_KIND_SYSLOG}, {"file relative.log", CLOG_KIND_NULL}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.dest ? c.dest : "(null)");
    LogBuffer* b = LogBufferNew("x", c.dest, 0, "/nonexistent/sock", 1, 1, QVMPrivGetMsgTable(),
                                107, MIRX2_SIGN_DISABLED, nullptr);
    ConfigureEmergencyLog(b);
    ASSERT_NE(b->emergency, nullptr);
    EXPECT_EQ(b->emergency->kind, c.kind);
    EXPECT_EQ(b->emergency->level, 0u) << "the buffer's level";
    LogBufferClose(b);
  }
}

TEST(LogMessage, RecordsRoundTripAndEndAtEndOfMessage) {
  MsgData* m = MsgNew(107, 0, QVMPrivGetMsgTable(), 48, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WriteLogMessage2(m, 77, "p", 9, 3, "f.cc", 5, "fn", "t"), 0);
  EXPECT_EQ(WriteLogMessage(m, 78, "q", 10, 1, "u"), 0);
  ASSERT_EQ(MsgComplete(m), 0);
  LogRecord r;
  ASSERT_EQ(ReadLogMessage(m, &r), 0);
  EXPECT_EQ(r.time, 77u);
  EXPECT_STREQ(r.program, "p");
  EXPECT_EQ(r.pid, 9);
  EXPECT_EQ(r.level, 3);
  EXPECT_STREQ(r.file, "f.cc");
  EXPECT_EQ(r.line, 5);
  EXPECT_STREQ(r.function, "fn");
  EXPECT_STREQ(r.text, "t");
  FreeLogRecord(&r);
  ASSERT_EQ(ReadLogMessage(m, &r), 0);
  EXPECT_EQ(r.file, nullptr);
  EXPECT_EQ(r.function, nullptr);
  EXPECT_STREQ(r.text, "u");
  FreeLogRecord(&r);
  EXPECT_EQ(ReadLogMessage(m, &r), MSG_AT_END);
  EXPECT_EQ(r.program, nullptr);
  MsgFree(m);
}

}  // namespace
