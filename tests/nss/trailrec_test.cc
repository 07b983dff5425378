// The audit-trail client library, loaded as its callers load it, against the
// audit daemon's socket server in the test process.
#include "nss/trailrec.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemons/auditsvcd/server/server_fixture.h"
#include "harness/tempdir.h"
#include "nss/nss_fixture.h"

namespace {

using namespace auditsvcdtest;

typedef int32_t (*CommandFn)(const char*, void*);
typedef char* (*NameFn)(char**, int32_t*);
typedef int (*VersionFn)(void);

struct Lib {
  void* handle = dlopen(TRAILREC_LIB, RTLD_NOW | RTLD_LOCAL);
  CommandFn command = reinterpret_cast<CommandFn>(handle ? dlsym(handle, "AtapiCommand") : nullptr);
  NameFn name = reinterpret_cast<NameFn>(handle ? dlsym(handle, "AtapiGetInstallationName") : nullptr);
  int version(const char* fn) { return reinterpret_cast<VersionFn>(dlsym(handle, fn))(); }

  int32_t connect(int32_t* status = nullptr) {
    AtapiConnectArgs a = {ATAPI_CONNECT_TAG, -1};
    int32_t r = command("Connect", &a);
    if (status) *status = a.status;
    return r;
  }
  int32_t isConnected(int32_t* status) {
    AtapiIsConnectedArgs a = {ATAPI_IS_CONNECTED_TAG, -1};
    int32_t r = command("IsConnected", &a);
    *status = a.status;
    return r;
  }
  int32_t disconnect() {
    AtapiDisconnectArgs a = {ATAPI_DISCONNECT_TAG};
    return command("Disconnect", &a);
  }
};

const AtapiTime kTime = {1700000000, 5};

AtapiSendArgs Event(const AtapiParam* params, uint32_t count, const AtapiTime* time = &kTime) {
  AtapiSendArgs a = {};
  a.tag = ATAPI_SEND_TAG;
  a.product = "Product";
  a.category = "Category";
  a.eventId = 42;
  a.eventTime = time;
  a.detail = "";
  a.user = "alice";
  a.sessionId = "00112233-4455-6677-8899-aabbccddeeff";
  a.pid = 4294967296ull;
  a.paramCount = count;
  a.params = params;
  a.status = -1;
  return a;
}

TEST(Trailrec, ExportsAndVersions) {
  Lib lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  EXPECT_EQ(lib.version("AtapiGetVerMajor"), 1);
  EXPECT_EQ(lib.version("AtapiGetVerMinor"), 2);
  EXPECT_EQ(lib.version("AtapiGetVerPatch"), 0);
  EXPECT_EQ(lib.version("AtapiGetMinSupportVerMajor"), 1);
  EXPECT_EQ(lib.version("AtapiGetMinSupportVerMinor"), 0);
  EXPECT_EQ(lib.version("AtapiGetMinSupportVerPatch"), 0);
  // Nothing of the libraries inside it is visible.
  EXPECT_EQ(dlsym(lib.handle, "SessionConnectWithTimeout"), nullptr);
  EXPECT_EQ(dlsym(lib.handle, "MsgNew"), nullptr);
  EXPECT_EQ(nsstest::ExportedSymbols(TRAILREC_LIB),
            (std::vector<std::string>{"AtapiCommand", "AtapiGetInstallationName",
                                      "AtapiGetMinSupportVerMajor", "AtapiGetMinSupportVerMinor",
                                      "AtapiGetMinSupportVerPatch", "AtapiGetVerMajor",
                                      "AtapiGetVerMinor", "AtapiGetVerPatch"}));
}

TEST(Trailrec, DispatchRefusals) {
  Lib lib;
  ASSERT_TRUE(lib.command);
  AtapiConnectArgs connect = {ATAPI_CONNECT_TAG, -1};
  AtapiSendArgs send = Event(nullptr, 0);
  AtapiDisconnectArgs noTag = {nullptr};
  EXPECT_EQ(lib.command(nullptr, &connect), ATAPI_RESULT_NO_COMMAND);
  EXPECT_EQ(lib.command("Connect", nullptr), ATAPI_RESULT_NO_RECORD);
  EXPECT_EQ(lib.command("send", &send), ATAPI_RESULT_UNKNOWN);
  EXPECT_EQ(lib.command("Send", &connect), ATAPI_RESULT_WRONG_TAG);
  EXPECT_EQ(lib.command("Disconnect", &noTag), ATAPI_RESULT_WRONG_TAG);
  // Nothing connected yet.
  EXPECT_EQ(lib.command("Send", &send), 1);
  EXPECT_EQ(send.status, ATAPI_STATUS_NOT_CONNECTED);
  int32_t status = -1;
  EXPECT_EQ(lib.isConnected(&status), 1);
  EXPECT_EQ(status, ATAPI_STATUS_NOT_CONNECTED);
  EXPECT_EQ(lib.disconnect(), 0);
}

// Connect, an event with a text and an integer, IsConnected, Disconnect.
TEST(Trailrec, AnEventReachesTheDaemon) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    Lib lib;
    int32_t status = -1;
    ASSERT_EQ(lib.connect(&status), 0);
    EXPECT_EQ(status, 0);
    // A second Connect on a live session only pings.
    EXPECT_EQ(lib.connect(&status), 0);
    int32_t seven = -3;
    uint64_t wide = 99;
    const char sid[28] = "S-1-5-21-1-2-3-1001-SIDBYTE";
    AtapiParam params[] = {{ATAPI_UTF8STRING, 0, "abc"},   {ATAPI_INT32, 0, &seven},
                           {ATAPI_UTF8STRINGARRAY, 0, nullptr}, {ATAPI_EPOCHTIME, 0, &kTime},
                           {ATAPI_UINT64, 0, &wide},       {ATAPI_UTF8STRING, 0, nullptr}};
    AtapiSendArgs e = Event(params, 6);
    e.userSid = sid;
    EXPECT_EQ(lib.command("Send", &e), 0);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(lib.isConnected(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lib.disconnect(), 0);
    std::vector<Decoded> events = TrailEvents(r);
    ASSERT_EQ(events.size(), 1u);
    const Decoded& d = events[0];
    EXPECT_EQ(d.fields.at("product"), "Product");
    EXPECT_EQ(d.fields.at("category"), "Category");
    EXPECT_EQ(d.fields.at("event"), "42");
    EXPECT_EQ(d.fields.at("sec"), "1700000000");
    EXPECT_EQ(d.fields.at("usec"), "5");
    EXPECT_EQ(d.fields.at("user"), "alice");
    EXPECT_EQ(d.fields.at("pid"), "4294967296");
    // The daemon's text of the parameters leaves out the 64-bit value and the
    // null text (they have no text form there).
    EXPECT_EQ(d.fields.at("params"), "abc,-3,1700000000.5");
    EXPECT_EQ(d.guid.toMSString(), "00112233-4455-6677-8899-aabbccddeeff");
    // After Disconnect nothing is connected.
    EXPECT_EQ(lib.command("Send", &e), 1);
    EXPECT_EQ(e.status, ATAPI_STATUS_NOT_CONNECTED);
  }));
}

// A C program through the public header: Connect, Send, IsConnected,
// Disconnect.
TEST(Trailrec, AnEventFromACProgram) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    FILE* p = popen(harness::ShellQuote(TRAIL_EVENT).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    fgets(line, sizeof line, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_STREQ(line, "0/0 0/0 0/0 0\n");
    std::vector<Decoded> events = TrailEvents(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at("product"), "C program");
    EXPECT_EQ(events[0].fields.at("event"), "100");
    EXPECT_EQ(events[0].fields.at("usec"), "250000");
    EXPECT_EQ(events[0].fields.at("pid"), "4242");
    EXPECT_EQ(events[0].fields.at("params"), "abc,7");
  }));
}

// Refused parameters and records fail before anything is sent.
TEST(Trailrec, RefusedEvents) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    Lib lib;
    ASSERT_EQ(lib.connect(), 0);
    struct Case {
      uint32_t type;
      int32_t status;
    } cases[] = {{ATAPI_WSTRING, 20}, {ATAPI_WCHAR, 20}, {ATAPI_GUID, 20}, {ATAPI_WSTRINGARRAY, 20},
                 {0, 20},  {16, 20}, {ATAPI_INT32, 1}};  // a fixed-size value without its value
    for (const Case& c : cases) {
      AtapiParam params[] = {{ATAPI_UTF8STRING, 0, "first"}, {c.type, 0, nullptr}};
      AtapiSendArgs e = Event(params, 2);
      EXPECT_EQ(lib.command("Send", &e), 1) << c.type;
      EXPECT_EQ(e.status, c.status) << c.type;
    }
    AtapiSendArgs noArray = Event(nullptr, 2);
    EXPECT_EQ(lib.command("Send", &noArray), 1);
    EXPECT_EQ(noArray.status, ATAPI_STATUS_NO_PARAMS);
    AtapiSendArgs noTime = Event(nullptr, 0, nullptr);
    EXPECT_EQ(lib.command("Send", &noTime), 1);
    EXPECT_EQ(noTime.status, ATAPI_STATUS_FAILED);
    EXPECT_TRUE(TrailEvents(r).empty());
    // The session survived every refusal.
    AtapiSendArgs fine = Event(nullptr, 0);
    EXPECT_EQ(lib.command("Send", &fine), 0);
    EXPECT_EQ(TrailEvents(r).size(), 1u);
    lib.disconnect();
  }));
}

// The daemon stops between two sends: a mapped session status, then 19.
TEST(Trailrec, DaemonStoppedBetweenSends) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("audittrail.socket:\n").run([] {
    auto r = std::make_unique<Running>();
    Lib lib;
    ASSERT_EQ(lib.connect(), 0);  // an empty socket name means "audit"
    AtapiSendArgs e = Event(nullptr, 0);
    ASSERT_EQ(lib.command("Send", &e), 0);
    r.reset();
    e.status = -1;
    EXPECT_EQ(lib.command("Send", &e), 1);
    EXPECT_GE(e.status, ATAPI_STATUS_SESSION_FIRST);
    EXPECT_LE(e.status, ATAPI_STATUS_SESSION_LAST);
    EXPECT_EQ(lib.command("Send", &e), 1);
    EXPECT_EQ(e.status, ATAPI_STATUS_NOT_CONNECTED);
    int32_t status = -1;
    EXPECT_EQ(lib.connect(&status), 1);
    EXPECT_GE(status, ATAPI_STATUS_SESSION_FIRST);  // nobody listens on the socket
    EXPECT_LE(status, ATAPI_STATUS_SESSION_LAST);
  }));
}

// Threads share the one session; the library serialises their commands.
TEST(Trailrec, ThreadsShareTheSession) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    Lib lib;
    ASSERT_EQ(lib.connect(), 0);
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&lib, &failed, t] {
        for (int i = 0; i < 20; ++i) {
          AtapiSendArgs e = Event(nullptr, 0);
          int32_t s = 0;
          // Every fifth round a thread drops the session, the others connect it again.
          if ((t + i) % 5 == 0) {
            lib.disconnect();
          } else if (lib.command("Send", &e) != 0) {
            if (e.status != ATAPI_STATUS_NOT_CONNECTED || lib.connect(&s) != 0) ++failed;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    lib.disconnect();
  }));
}

// The installation name from its setting file, with the file's trust checks.
TEST(Trailrec, InstallationName) {
  ISOLATED_OR_SKIP();
  const char* path = "/var/pellum/kset.vn.installation.name";
  struct Case {
    const char* what;
    std::function<void()> make;
    int32_t status;
    const char* name;
  } cases[] = {
      {"root 0644", [path] { FILE* f = fopen(path, "w"); fputs("Main Installation", f); fclose(f); chmod(path, 0644); },
       0, "Main Installation"},
      {"line end kept", [path] { FILE* f = fopen(path, "w"); fputs("Second\n", f); fclose(f); }, 0, "Second\n"},
      {"missing", [] {}, ATAPI_STATUS_FILE_MISSING, nullptr},
      {"world-writable", [path] { FILE* f = fopen(path, "w"); fputs("W", f); fclose(f); chmod(path, 0646); },
       ATAPI_STATUS_FILE_WRITABLE, nullptr},
      {"a link", [path] { FILE* f = fopen("/var/pellum/real", "w"); fputs("L", f); fclose(f); symlink("/var/pellum/real", path); },
       ATAPI_STATUS_FILE_SYMLINK, nullptr},
      {"not root's", [path] { FILE* f = fopen(path, "w"); fputs("U", f); fclose(f); chown(path, 1000, 1000); },
       ATAPI_STATUS_FILE_OWNER, nullptr},
      {"empty", [path] { FILE* f = fopen(path, "w"); fclose(f); }, ATAPI_STATUS_FAILED, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Namespace().run([&c] {
      c.make();
      Lib lib;
      char* name = reinterpret_cast<char*>(1);
      int32_t status = -1;
      char* got = lib.name(&name, &status);
      EXPECT_EQ(status, c.status) << c.what;
      EXPECT_EQ(got, name) << c.what;
      if (c.name) {
        ASSERT_NE(got, nullptr) << c.what;
        EXPECT_STREQ(got, c.name) << c.what;
      } else {
        EXPECT_EQ(got, nullptr) << c.what;
      }
      free(got);
      EXPECT_EQ(lib.name(&name, nullptr) != nullptr, c.name != nullptr) << c.what;
      free(name);
    })) << c.what;
  }
}

}  // namespace
