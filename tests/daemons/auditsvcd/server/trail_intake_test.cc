// Audit-trail events: from our audit-trail proxy library, and as raw
// requests with malformed parts.
#include "daemons/auditsvcd/server/trail_intake.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdarg.h>

#include "daemons/auditsvcd/server/server_fixture.h"

namespace {

using namespace auditsvcdtest;

typedef int (*InitFn)(void**);
typedef int (*FreeFn)(void**);
typedef int (*EventFn)(void*, const char*, const char*, uint32_t, const struct timeval*, const char*,
                       const char*, const void*, const char*, uint64_t, va_list);

int SendEvent(EventFn fn, void* ctx, const struct timeval* t, const char* session, uint64_t pid, ...) {
  va_list ap;
  va_start(ap, pid);
  int rc = fn(ctx, "Product", "Category", 42, t, "", "alice", nullptr, session, pid, ap);
  va_end(ap);
  return rc;
}

TEST(AuditTrail, TypeNames) {
  EXPECT_EQ(ATParamTypeToString(AT_END), "END");
  EXPECT_EQ(ATParamTypeToString(AT_EPOCHTIME), "EPOCHTIME");
  EXPECT_EQ(ATParamTypeToString(static_cast<ATAPI_PARAM_TYPE>(16)), "<unknown>");
}

TEST(AuditTrail, AnEventFromTheProxyLibrary) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    void* lib = dlopen(TRAILPROXY_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "TrailproxyInitATContext"));
    auto release = reinterpret_cast<FreeFn>(dlsym(lib, "TrailproxyFreeATContext"));
    auto event = reinterpret_cast<EventFn>(dlsym(lib, "TrailproxySetAuditTrailEvent2"));
    ASSERT_TRUE(init && release && event);
    void* ctx = nullptr;
    ASSERT_EQ(init(&ctx), 0);
    struct timeval t = {1700000000, 5};
    struct timeval epoch = {1700000000, 5};
    EXPECT_EQ(SendEvent(event, ctx, &t, "00112233-4455-6677-8899-aabbccddeeff", 4294967296ull, 2, 7, 5, -3, 8,
                        "a,b;c", 12, &epoch, 3, 99ll, 0),
              0);
    release(&ctx);
    std::vector<Decoded> events = TrailEvents(r);
    ASSERT_EQ(events.size(), 1u);
    const Decoded& e = events[0];
    EXPECT_EQ(e.fields.at("params"), "7,-3,a\\,b\\;c,1700000000.5");
    EXPECT_EQ(e.fields.at("sec"), "1700000000");
    EXPECT_EQ(e.fields.at("usec"), "5");
    EXPECT_EQ(e.fields.at("pid"), "4294967296");
    EXPECT_EQ(e.fields.at("event"), "42");
    // The text is read in its own order (the encoder writes the binary order).
    EXPECT_EQ(e.guid.toMSString(), "00112233-4455-6677-8899-aabbccddeeff");
    // The test collector's decoder: the GUID in the directory's byte order,
    // no SID, and a process id too wide for the 32-bit field.
    std::string bytes;
    {
      std::lock_guard<std::mutex> l(r.auditor.m);
      bytes = r.auditor.auditTrail.front();
    }
    auto py = PythonDecoded("audittrail", bytes);
    ASSERT_TRUE(py);
    const rapidjson::Value& f = (*py)["fields"];
    EXPECT_STREQ(f["session"].GetString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_STREQ(f["user"].GetString(), "alice");
    EXPECT_STREQ(f["user_sid"].GetString(), "");
    EXPECT_EQ(f["pid32"].GetInt(), 0);
    EXPECT_EQ(f["pid"].GetInt64(), 4294967296);
    EXPECT_STREQ(f["parameters"].GetString(), "7,-3,a\\,b\\;c,1700000000.5");
  }));
}

void Param(RequestMsg& q, uint32_t type, uint32_t declared, const std::string& value) {
  q.writeUInt32(type);
  q.writeUInt32(declared);
  q.writeBlob(value.data(), static_cast<uint32_t>(value.size()));
}

TEST(AuditTrail, MalformedPartsAreRepairedOrRefused) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    const std::string guid = "00112233-4455-6677-8899-aabbccddeeff";
    const std::string nullGuid = "00000000-0000-0000-0000-000000000000";
    auto twoBlobs = [](const std::string& sec, const std::string& usec) {
      return [sec, usec](RequestMsg& q) {
        q.writeBlob(sec.data(), static_cast<uint32_t>(sec.size()));
        q.writeBlob(usec.data(), static_cast<uint32_t>(usec.size()));
      };
    };
    auto end = [](RequestMsg& q) { q.writeUInt32(0); };
    uint32_t seven = 7;
    int32_t parts32[2] = {1700000000, 9};
    struct Case {
      const char* name;
      MsgType type;
      std::function<void(RequestMsg&)> time;
      std::string session, pid;
      std::function<void(RequestMsg&)> params;
      std::string wantSec, wantUsec, wantSession, wantPid, wantParams;  // wantSec "now": about now
    } cases[] = {
        {"4-byte seconds", 1212, twoBlobs("abcd", Int64(5)), guid, Int64(1), end, "0", "5", guid, "1", ""},
        {"braced session id", 1212, twoBlobs(Int64(10), Int64(0)), "{" + guid + "}", Int64(1), end, "10", "0",
         nullGuid, "1", ""},
        {"pid of 4 bytes", 1212, twoBlobs(Int64(10), Int64(0)), guid, "1234", end, "10", "0", guid, "0", ""},
        {"12-byte time of 1210", 1210, [](RequestMsg& q) { q.writeBlob("123456789012", 12); }, guid, Int64(1),
         end, "now", "", guid, "1", ""},
        {"8-byte time of 1210", 1210,
         [&](RequestMsg& q) { q.writeBlob(parts32, 8); }, guid, Int64(1), end, "1700000000", "9", guid, "1", ""},
        {"parameter cases", 1212, twoBlobs(Int64(10), Int64(0)), guid, Int64(1),
         [&](RequestMsg& q) {
           Param(q, AT_UINT32, 4, std::string(reinterpret_cast<const char*>(&seven), 4));
           Param(q, AT_UINT32, 2, "\7\0");          // 2-byte UINT32: nothing
           Param(q, AT_INT32, 4, "\1\0");           // declared 4, sent 2: nothing
           Param(q, AT_UTF8STRING, 4, std::string("x;y\0", 4));
           Param(q, AT_EPOCHTIME, 8, std::string(reinterpret_cast<const char*>(parts32), 8));
           Param(q, AT_UINT64, 8, Int64(77));       // shown, not in the text
           Param(q, 16, 1, "z");                    // unknown: skipped
           q.writeUInt32(0);
         },
         "10", "0", guid, "1", "7,x\\;y,1700000000.9"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      size_t before = TrailEvents(r).size();
      ReplyMsg a;
      Ask(c, k.type, a, [&](RequestMsg& q) { WriteEvent(q, k.time, k.session, k.pid, k.params); });
      EXPECT_THROW(a.readBool(), zolt::EndOfFileException);  // the reply is empty
      std::vector<Decoded> events = TrailEvents(r);
      ASSERT_EQ(events.size(), before + 1);
      Decoded& e = events.back();
      if (std::string(k.wantSec) == "now") {
        EXPECT_LT(std::labs(std::stol(e.fields["sec"]) - time(nullptr)), 60);
      } else {
        EXPECT_EQ(e.fields["sec"], k.wantSec);
        EXPECT_EQ(e.fields["usec"], k.wantUsec);
      }
      EXPECT_EQ(e.guid.toMSString(), k.wantSession);
      EXPECT_EQ(e.fields["pid"], k.wantPid);
      EXPECT_EQ(e.fields["params"], k.wantParams);
    }
    // A parameter list without its closing 0: no reply, nothing posted.
    size_t before = TrailEvents(r).size();
    ReplyMsg a;
    EXPECT_THROW(Ask(c, 1212, a,
                     [&](RequestMsg& q) {
                       WriteEvent(q, twoBlobs(Int64(1), Int64(1)), guid, Int64(1),
                                  [](RequestMsg& p) { Param(p, AT_UINT32, 4, std::string(4, '\0')); });
                     }),
                 zolt::IOException);
    EXPECT_EQ(TrailEvents(r).size(), before);
  }));
}

}  // namespace
