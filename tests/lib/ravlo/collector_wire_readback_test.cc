// What the C++ encoders write, read back by the test collector's decoder
// (tests/servers/collector_wire.py), which was written from the wire format
// alone: an encoding mistake on one side is not mirrored on the other.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/libmirx/test_kdc.h"
#include "python_collector.h"
#include "ravlo/byte_sequence.h"
#include "ravlo/collector_records.h"
#include "ravlo/qvm_message.h"

namespace {

using pytest::Hex;
using pytest::Sha256Hex;

std::string Json(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

// The decoder's verdict on `bytes` as `kind`, with its "sha256" member
// checked against the bytes' digest and removed; "" when the decoder failed.
std::string Decoded(const char* kind, const std::string& bytes) {
  std::string out;
  int status = torvictest::RunTool(
      {"/usr/bin/python3", "-B", OSTREL_SOURCE_DIR "/tests/servers/collector_wire.py", kind,
       Hex(bytes)},
      "", &out);
  EXPECT_EQ(status, 0) << out;
  rapidjson::Document doc;
  doc.Parse(out.c_str());
  if (status != 0 || doc.HasParseError() || !doc.IsObject()) return "";
  if (doc.HasMember("sha256")) {
    EXPECT_EQ(doc["sha256"].GetString(), Sha256Hex(bytes)) << kind;
    doc.RemoveMember("sha256");
  }
  return Json(doc);
}

// `expected` in the writer's compact form, so member order counts too.
std::string Canonical(const std::string& expected) {
  rapidjson::Document doc;
  doc.Parse(expected.c_str());
  EXPECT_FALSE(doc.HasParseError()) << expected;
  return Json(doc);
}

zolt::Guid G(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

const char* const kSessionService = "B839418A-75A5-4a2c-AEC9-6039E6043A59";
const timeval kTime{1700000000, 5};

std::string Serialized(ravlo::RequestType type, unsigned long seq,
                       const std::function<void(ravlo::QVMMessage&)>& fill) {
  ravlo::QVMRequestMessage m(type, seq);
  m.setAckRequired(true);
  fill(m);
  return m.serialize();
}

TEST(CollectorWireReadback, PacketLayerVectors) {
  brisca::Packet abc;
  abc.writeString("abc");
  ASSERT_EQ(abc.getData().size(), 28u);

  brisca::Packet stamped;
  stamped.writeTimestamp(kTime);

  brisca::Packet channel;
  channel.setFlags(1);
  channel.setChannel(G(kSessionService));
  channel.writeByte(6);
  ASSERT_EQ(Hex(channel.getData().substr(5, 16)), "8a4139b8a5752c4aaec96039e6043a59");

  struct Row {
    const char* name;
    std::string bytes;
    const char* expected;
  } rows[] = {
      {"abc", abc.getData(),
       R"({"length":24,"flags":0,"channel":"00000000-0000-0000-0000-000000000000",)"
       R"("body":"00000003616263"})"},
      {"time", stamped.getData(),
       R"({"length":25,"flags":0,"channel":"00000000-0000-0000-0000-000000000000",)"
       R"("body":"6553f10000000005"})"},
      {"directory order", channel.getData(),
       R"({"length":18,"flags":1,"channel":"b839418a-75a5-4a2c-aec9-6039e6043a59",)"
       R"("body":"06"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Decoded("packet", r.bytes), Canonical(r.expected));
  }
}

TEST(CollectorWireReadback, EveryRequestTypeDecodesExactly) {
  const zolt::Guid session = G("0102030405060708090a0b0c0d0e0f10");
  ravlo::SessionStartRecord start;
  start.session = session;
  start.start = kTime;
  start.user = "alice";
  start.fullName = "Alice \"A\"";
  start.directoryName = "alice@EXAMPLE.TEST";
  start.sid = "S-1-5-21-1-2-3-1104";
  start.terminal = "/dev/pts/3";
  start.remoteAddress = "192.0.2.7";
  start.host = "testhost";
  start.args = {"-bash", "-l"};
  start.actualUser = "cloudbob";
  start.videoCapture = ravlo::VIDEO_ENABLED;
  start.wrapperGuid = G("ffeeddccbbaa99887766554433221100");
  const char* const startFields =
      R"("fields":{"session":"01020304-0506-0708-090a-0b0c0d0e0f10",)"
      R"("start":{"sec":1700000000,"usec":5},"user":"alice","gecos":"Alice \"A\"",)"
      R"("directory_name":"alice@EXAMPLE.TEST","sid":"S-1-5-21-1-2-3-1104",)"
      R"("terminal":"/dev/pts/3","remote_ip":"192.0.2.7","host":"testhost","argc":2,)"
      R"("argv":["-bash","-l"],"actual_user":"cloudbob","video_capture":1,)"
      R"("wrapper_guid":"ffeeddcc-bbaa-9988-7766-554433221100"}})";

  ravlo::ConnectionRequestRecord connect;
  connect.host = "testhost.example.test";
  std::string termData("\0\xff\n", 3);

  struct Row {
    const char* name;
    std::string bytes;
    std::string expected;
  } rows[] = {
      {"WinSize", Serialized(ravlo::WinSize, 7,
                             [&](ravlo::QVMMessage& m) {
                               ravlo::WinSizeRecord{zolt::Guid(), kTime, 80, 24, 0, 0}.writeTo(m);
                             }),
       R"({"type":5,"seq":7,"flags":1,"ack_required":true,"type_name":"WinSize",)"
       R"("fields":{"session":"00000000-0000-0000-0000-000000000000",)"
       R"("time":{"sec":1700000000,"usec":5},"width":80,"height":24,"pixel_width":0,)"
       R"("pixel_height":0}})"},
      {"RequestConnection",
       Serialized(ravlo::RequestConnection, 1, [&](ravlo::QVMMessage& m) { connect.writeTo(m); }),
       R"({"type":0,"seq":1,"flags":1,"ack_required":true,"type_name":"RequestConnection",)"
       R"("fields":{"kind":1,"zone":"00000000-0000-0000-0000-000000000000",)"
       R"("host":"testhost.example.test","agent":"Pellum 3.7.0-172"}})"},
      {"StartTermSession",
       Serialized(ravlo::StartTermSession, 2, [&](ravlo::QVMMessage& m) { start.writeTo(m); }),
       std::string(R"({"type":2,"seq":2,"flags":1,"ack_required":true,)"
                   R"("type_name":"StartTermSession",)") +
           startFields},
      {"ContinueTermSession",
       Serialized(ravlo::ContinueTermSession, 9, [&](ravlo::QVMMessage& m) { start.writeTo(m); }),
       std::string(R"({"type":9,"seq":9,"flags":1,"ack_required":true,)"
                   R"("type_name":"ContinueTermSession",)") +
           startFields},
      {"EndTermSession", Serialized(ravlo::EndTermSession, 3,
                                    [&](ravlo::QVMMessage& m) {
                                      ravlo::SessionEndRecord{session, timeval{1700000100, 0}}
                                          .writeTo(m);
                                    }),
       R"({"type":3,"seq":3,"flags":1,"ack_required":true,"type_name":"EndTermSession",)"
       R"("fields":{"session":"01020304-0506-0708-090a-0b0c0d0e0f10",)"
       R"("end":{"sec":1700000100,"usec":0}}})"},
      {"TermData", Serialized(ravlo::TermData, 4,
                              [&](ravlo::QVMMessage& m) {
                                ravlo::TermDataRecord{session, kTime, 1, termData}.writeTo(m);
                              }),
       std::string(R"({"type":4,"seq":4,"flags":1,"ack_required":true,"type_name":"TermData",)"
                   R"("fields":{"session":"01020304-0506-0708-090a-0b0c0d0e0f10",)"
                   R"("time":{"sec":1700000000,"usec":5},"stream":1,)"
                   R"("data":{"len":3,"sha256":")") +
           Sha256Hex(termData) + R"(","hex":"00ff0a"}}})"},
      {"ActiveSessionList",
       Serialized(ravlo::ActiveSessionList, 0,
                  [&](ravlo::QVMMessage& m) {
                    ravlo::ActiveSessionListRecord{{session, G(kSessionService)}}.writeTo(m);
                  }),
       R"({"type":7,"seq":0,"flags":1,"ack_required":true,"type_name":"ActiveSessionList",)"
       R"("fields":{"count":2,"sessions":["01020304-0506-0708-090a-0b0c0d0e0f10",)"
       R"("b839418a-75a5-4a2c-aec9-6039e6043a59"]}})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Decoded("message", r.bytes), Canonical(r.expected));
  }
  EXPECT_EQ(rows[0].bytes.size(), 52u);
}

TEST(CollectorWireReadback, AuditTrailEventDecodesExactly) {
  ravlo::AuditTrailEvent e;
  e.product = "Pellum";
  e.category = "Login";
  e.eventId = 42;
  e.time = kTime;
  e.machine = "testhost";
  e.user = "alice";
  e.sid = "S-1-5-21-1";
  e.session = G(kSessionService);
  e.params = "a,b";
  struct Row {
    long pid;
    const char* tail;
  } rows[] = {
      {4321, R"("pid32":4321,"parameters":"a,b","pid":4321)"},
      // A process id beyond 32 bits travels as 0 in the 32-bit field.
      {0x123456789L, R"("pid32":0,"parameters":"a,b","pid":4886718345)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pid);
    e.pid = r.pid;
    ravlo::ATMessage m;
    e.writeTo(m);
    EXPECT_EQ(Decoded("audittrail", m.getData()),
              Canonical(std::string(R"({"fields":{"record_type":2,"product":"Pellum",)"
                                    R"("category":"Login","event_id":42,)"
                                    R"("time":{"sec":1700000000,"usec":5},"machine":"testhost",)"
                                    R"("user":"alice","user_sid":"S-1-5-21-1",)"
                                    R"("session":"b839418a-75a5-4a2c-aec9-6039e6043a59",)") +
                        r.tail + "}}"));
  }
}

}  // namespace
