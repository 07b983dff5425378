// The audit-trail event client against the daemon's socket server (the
// daemon's own 1200 handler, and rows of the test's own that show every item
// they received), and without a daemon.
#include "lib/client_common/directory/dir_audit_trail.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemons/idlinkd/front/request_dispatch.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/server_child.h"
#include "harness/tempdir.h"
#include "platform/libmirx/logger.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kConfPath[] = "/etc/ostrel/ostrel.conf";
const char kDaemonLog[] = "/var/ostrel/idlinkd.log";
const char kClientLog[] = "/var/ostrel/client.log";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the daemon's log holds `text` within a few seconds (its writer is a thread).
bool LogHas(const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    if (ReadAll(kDaemonLog).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

const char kConf[] =
    "log: DEBUG\n"
    "logger.destination: /var/ostrel/idlinkd.log\n"
    "logger.file.flush.frequency: 0\n"
    "idlinkd.clients.socket2: /var/ostrel/sock/daemon2\n"
    "audittrail.logdest: file /var/ostrel/client.log\n"
    "mirx.connect.timeout: 2\n";

std::string Hex(const unsigned char* p, uint32_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A blob as its length and hex bytes, "absent" for the null blob.
std::string BlobText(torvic::RequestContext& c) {
  unsigned char* data = nullptr;
  uint32_t n = 0;
  c.request.readBlob(&data, &n);
  std::string s = data ? std::to_string(n) + ":" + Hex(data, n) : "absent";
  free(data);
  return s;
}

// Rows of the test's own: every item of a 1200 (parameters as
// type/length/bytes) and of a 1201, as one log line.
void AddShowingRows() {
  torvic::CurrentRequestTable().add({1200, [](torvic::RequestContext& c) {
    std::string s = "EVENT " + c.request.readString();
    s += "|" + c.request.readString();
    s += "|" + std::to_string(c.request.readUInt32());
    s += "|" + BlobText(c);
    s += "|" + c.request.readString();
    s += "|" + c.request.readString();
    s += "|" + BlobText(c);
    s += "|" + c.request.readString();
    s += "|" + BlobText(c);
    for (;;) {
      uint32_t type = c.request.readUInt32();
      if (type == 0) break;
      uint32_t length = c.request.readUInt32();
      s += "|" + std::to_string(type) + "/" + std::to_string(length) + "/" + BlobText(c);
    }
    TORVIC_LOG(torvic::getLogger("test"), torvic::Logger::INFO, "%s END", s.c_str());
  }});
  torvic::CurrentRequestTable().add({1201, [](torvic::RequestContext& c) {
    std::string s = "PRIV " + std::to_string(c.request.readUInt32());
    s += "|" + c.request.readString();
    std::list<std::pair<std::string, std::string>> pairs;
    c.request.readKeyValuePairs(pairs);
    for (auto& p : pairs) s += "|" + p.first + "=" + p.second;
    TORVIC_LOG(torvic::getLogger("test"), torvic::Logger::INFO, "%s END", s.c_str());
  }});
}

// Runs `body` in a namespace of its own with the daemon's socket server,
// with the test's rows when `showing`.
void WithDaemon(bool showing, const std::string& conf, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(kConfPath, conf).file(kClientLog, "");
  EXPECT_TRUE(iso.run([&] {
    if (showing) AddShowingRows();
    mkdir("/var/ostrel/sock", 0755);
    harness::IdlinkdChild server("/var/ostrel/sock/daemon", "/var/ostrel/sock/daemon2");
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      up = harness::Mirx2Request("/var/ostrel/sock/daemon2", 100).kind ==
           harness::Mirx2Outcome::kReply;
      if (!up) usleep(20000);
    }
    ASSERT_TRUE(up);
    body();
  }));
}

int Event2(_ATContext* ctx, const char* product, const char* category, uint32_t id,
           const struct timeval* tv, const char* detail, const char* user, const void* sid,
           const char* session, uint64_t pid, ...) {
  va_list ap;
  va_start(ap, pid);
  int rc = SetAuditTrailEvent2(ctx, product, category, id, tv, detail, user, sid, session, pid, ap);
  va_end(ap);
  return rc;
}

std::string Le(uint64_t v, int bytes) {
  return Hex(reinterpret_cast<const unsigned char*>(&v), static_cast<uint32_t>(bytes));
}

TEST(DirAuditTrail, EventReachesTheDaemonsHandler) {
  ISOLATED_OR_SKIP();
  WithDaemon(false, kConf, [] {
    struct timeval tv = {1700000000, 5};
    EXPECT_EQ(SetAuditTrailEvent("TestProduct", "Cat", 7, &tv, "some detail", "root", nullptr,
                                 "S-1", 4242, AT_UINT32, 99u, AT_END),
              AT_OK);
    EXPECT_TRUE(LogHas("AuditTrailEvent from proxy: TestProduct Cat 7 1700000000.5 some detail "
                       "root <userSid> VN_SESSION_ID: [S-1] 4242"));
  });
}

TEST(DirAuditTrail, ItemsAndParametersAsSent) {
  ISOLATED_OR_SKIP();
  WithDaemon(true, kConf, [] {
    struct timeval tv = {1700000000, 5};
    unsigned char sid[28];
    for (int i = 0; i < 28; i++) sid[i] = static_cast<unsigned char>(i);
    _ATContext* ctx = nullptr;
    ASSERT_EQ(InitATContext(&ctx), AT_OK);
    EXPECT_EQ(InitATContext(&ctx), AT_BAD_ARGUMENT);  // already holds one
    EXPECT_EQ(Event2(ctx, "P", "C", 3, &tv, "d", "u", sid, "S", 77, AT_UINT16, 0xfffe, AT_UINT32,
                     0x80000001u, AT_UINT64, static_cast<uint64_t>(0x1122334455667788ull),
                     AT_INT32, -2, AT_FLOAT, 1.5, AT_UTF8STRING, "abc", AT_UTF8STRING,
                     static_cast<const char*>(nullptr), AT_BYTE, 0x1ff, AT_EPOCHTIME, &tv,
                     AT_EPOCHTIME, static_cast<const struct timeval*>(nullptr), AT_END),
              AT_OK);
    EXPECT_EQ(FreeATContext(&ctx), AT_OK);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(FreeATContext(&ctx), AT_BAD_ARGUMENT);
    std::string want = "EVENT P|C|3|16:" + Le(1700000000, 8) + Le(5, 8) + "|d|u|28:" +
                       Hex(sid, 28) + "|S|8:" + Le(77, 8) +
                       "|1/4/4:" + Le(0xfffe, 4) +       // UINT16 as 32 bits
                       "|2/4/4:" + Le(0x80000001u, 4) +  // UINT32
                       "|3/8/8:" + Le(0x1122334455667788ull, 8) +
                       "|5/4/4:" + Le(static_cast<uint32_t>(-2), 4) +
                       "|7/8/8:" + Le(0x3ff8000000000000ull, 8) +  // 1.5
                       "|8/4/4:61626300" +                          // "abc" and its zero
                       "|8/0/absent" +                              // null text
                       "|10/4/4:" + Le(0x1ff, 4) +
                       "|12/16/16:" + Le(1700000000, 8) + Le(5, 8) + "|12/0/absent END";
    EXPECT_TRUE(LogHas(want)) << want << "\n" << ReadAll(kDaemonLog);
  });
}

TEST(DirAuditTrail, NullsSessionFromTheEnvironmentAndOwnProcess) {
  ISOLATED_OR_SKIP();
  WithDaemon(true, kConf, [] {
    setenv("VN_SESSION_ID", "env-session", 1);
    EXPECT_EQ(SetAuditTrailEvent("P", "C1", 1, nullptr, nullptr, "u", nullptr, nullptr, 0,
                                 AT_END),
              AT_OK);
    unsetenv("VN_SESSION_ID");
    EXPECT_EQ(SetAuditTrailEvent("P", "C2", 1, nullptr, nullptr, "u", nullptr, "", 0, AT_END),
              AT_OK);
    std::string pid = "8:" + Le(static_cast<uint64_t>(getpid()), 8);
    EXPECT_TRUE(LogHas("EVENT P|C1|1|absent||u|absent|env-session|" + pid + " END"))
        << ReadAll(kDaemonLog);
    EXPECT_TRUE(LogHas("EVENT P|C2|1|absent||u|absent||" + pid + " END"));
  });
}

TEST(DirAuditTrail, BadArgumentsAndParameterListsSendNothing) {
  ISOLATED_OR_SKIP();
  WithDaemon(true, kConf, [] {
    int guid = 0;
    EXPECT_EQ(SetAuditTrailEvent("P", "Empty", 1, nullptr, nullptr, "", nullptr, nullptr, 1,
                                 AT_END),
              AT_BAD_ARGUMENT);
    EXPECT_EQ(SetAuditTrailEvent("", "NoProduct", 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 AT_END),
              AT_BAD_ARGUMENT);
    EXPECT_EQ(SetAuditTrailEvent("P", nullptr, 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 AT_END),
              AT_BAD_ARGUMENT);
    EXPECT_EQ(SetAuditTrailEvent("P", "Guid", 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 AT_INT32, 5, AT_GUID, &guid, AT_UINT32, 6u, AT_END),
              AT_UNSUPPORTED_TYPE);
    // The walk goes on after the GUID: a later unknown code decides.
    EXPECT_EQ(SetAuditTrailEvent("P", "GuidThenUnknown", 1, nullptr, nullptr, "u", nullptr,
                                 nullptr, 1, AT_GUID, &guid, 77, AT_END),
              AT_UNKNOWN_TYPE);
    EXPECT_EQ(SetAuditTrailEvent("P", "Unknown", 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 99, 1, AT_END),
              AT_UNKNOWN_TYPE);
    int status = -1;
    EXPECT_EQ(SendTrailproxySetAuditTrailEvent(nullptr, &status, "P", "C", 1, nullptr, nullptr,
                                               "u", nullptr, nullptr, 1, AT_END),
              0);
    EXPECT_EQ(status, AT_BAD_ARGUMENT);
    // A good event after them: once it is in, none of the others came.
    EXPECT_EQ(SetAuditTrailEvent("P", "Good", 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 AT_END),
              AT_OK);
    ASSERT_TRUE(LogHas("EVENT P|Good|"));
    std::string log = ReadAll(kDaemonLog);
    // (The client's own forwarded log lines name the categories too.)
    for (const char* c : {"P|Empty|", "|NoProduct|", "P|Guid|", "P|GuidThenUnknown|", "P|Unknown|"})
      EXPECT_THAT(log, Not(HasSubstr(std::string("EVENT ") + c))) << c;
    EXPECT_EQ(log.find("EVENT "), log.rfind("EVENT "));
  });
}

MsgKeyValue* Attributes() {
  MsgKeyValue* a = static_cast<MsgKeyValue*>(calloc(3, sizeof(MsgKeyValue)));
  a[0] = {strdup("host"), strdup("web01")};
  a[1] = {strdup("secret"), strdup("s3cr3t")};
  return a;
}

TEST(DirAuditTrail, PrivilegeEventsOnlyWhenSwitchedOn) {
  ISOLATED_OR_SKIP();
  WithDaemon(true, kConf, [] {
    // Off by default: nothing sent, the attributes still freed.
    EXPECT_EQ(SetLogPrivEvent(5, "u", Attributes()), AT_OK);
    EXPECT_EQ(SetLogPrivEvent(5, "u", nullptr), AT_OK);
#if defined(__SANITIZE_ADDRESS__)
    // This body runs in a child that ends without the leak check at exit.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  });
  WithDaemon(true, std::string(kConf) + "idlinkd.cloud.log.privevent: true\n", [] {
    EXPECT_EQ(SetLogPrivEvent(6, "u", Attributes()), AT_OK);
    EXPECT_TRUE(LogHas("PRIV 6|u|host=web01|secret=s3cr3t END")) << ReadAll(kDaemonLog);
    EXPECT_THAT(ReadAll(kDaemonLog), Not(HasSubstr("PRIV 5")));
  });
}

TEST(DirAuditTrail, WithoutTheDaemonTheEventIsLostAndLogged) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file(kConfPath, "log: debug\naudittrail.logdest: file /var/ostrel/client.log\n"
                       "idlinkd.clients.socket2: /var/ostrel/sock/none\n")
      .file(kClientLog, "");
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(SetAuditTrailEvent("P", "C", 1, nullptr, nullptr, "u", nullptr, nullptr, 1,
                                 AT_END),
              AT_NOT_SENT);
    EXPECT_THAT(ReadAll(kClientLog),
                HasSubstr("DEBUG: Failed to open connection to idlinkd through "
                          "'/var/ostrel/sock/none'"));
    EXPECT_THAT(ReadAll(kClientLog),
                HasSubstr("DEBUG: Failed to open logging connection to idlinkd"));
  }));
}

}  // namespace
