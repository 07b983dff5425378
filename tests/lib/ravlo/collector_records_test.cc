#include "ravlo/collector_records.h"

#include <gtest/gtest.h>

#include <string>

#include "wire_bytes.h"

namespace {

using wiretest::Bytes;
using wiretest::Str;
using wiretest::ThrowText;

zolt::Guid G(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

template <typename R>
ravlo::QVMRequestMessage Written(ravlo::RequestType type, const R& record) {
  ravlo::QVMRequestMessage m(type, 5);
  record.writeTo(m);
  return ravlo::QVMRequestMessage(m.serialize());
}

TEST(CollectorRecords, ConnectionRequestLayout) {
  ravlo::ConnectionRequestRecord r;
  r.zone = G("00112233445566778899aabbccddeeff");
  r.host = "h1";
  ravlo::QVMRequestMessage m(ravlo::RequestConnection, 1);
  r.writeTo(m);
  std::string s = m.serialize();
  EXPECT_EQ(s.substr(12), Bytes({1, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}) +
                              Str("h1") + Str("Pellum 3.7.0-172"));
  ravlo::QVMRequestMessage back(s);
  ravlo::ConnectionRequestRecord b = ravlo::ConnectionRequestRecord::readFrom(back);
  EXPECT_EQ(b.zone, r.zone);
  EXPECT_EQ(b.host, "h1");
  EXPECT_EQ(b.agentVersion, "Pellum 3.7.0-172");
  EXPECT_TRUE(back.isEnd());
}

ravlo::SessionStartRecord SampleStart() {
  ravlo::SessionStartRecord r;
  r.session = G("0102030405060708090a0b0c0d0e0f10");
  r.start = timeval{1700000000, 5};
  r.user = "alice";
  r.fullName = "Alice A";
  r.directoryName = "alice@EXAMPLE.TEST";
  r.sid = "S-1-5-21-1-2-3-1104";
  r.terminal = "/dev/pts/3";
  r.remoteAddress = "10.0.0.1";
  r.host = "testhost";
  r.args = {"-bash", "-l"};
  r.actualUser = "cloud";
  r.videoCapture = ravlo::VIDEO_ENABLED;
  r.wrapperGuid = G("ffeeddccbbaa99887766554433221100");
  return r;
}

TEST(CollectorRecords, SessionStartRoundTripAndLayout) {
  ravlo::SessionStartRecord r = SampleStart();
  ravlo::QVMRequestMessage m(ravlo::StartTermSession, 5);
  r.writeTo(m);
  std::string s = m.serialize();
  std::string expect = std::string(reinterpret_cast<const char*>(r.session.value()), 16) +
                       Bytes({0x65, 0x53, 0xF1, 0, 0, 0, 0, 5}) + Str("alice") +
                       Str("Alice A") + Str("alice@EXAMPLE.TEST") + Str("S-1-5-21-1-2-3-1104") +
                       Str("/dev/pts/3") + Str("10.0.0.1") + Str("testhost") +
                       Bytes({0, 0, 0, 2}) + Str("-bash") + Str("-l") + Str("cloud") +
                       Bytes({1}) +
                       std::string(reinterpret_cast<const char*>(r.wrapperGuid.value()), 16);
  EXPECT_EQ(s.substr(12), expect);
  ravlo::QVMRequestMessage back(s);
  ravlo::SessionStartRecord b = ravlo::SessionStartRecord::readFrom(back);
  EXPECT_EQ(b.session, r.session);
  EXPECT_EQ(b.start.tv_sec, 1700000000);
  EXPECT_EQ(b.user, "alice");
  EXPECT_EQ(b.host, "testhost");
  EXPECT_EQ(b.args, r.args);
  EXPECT_EQ(b.actualUser, "cloud");
  EXPECT_EQ(b.videoCapture, ravlo::VIDEO_ENABLED);
  EXPECT_EQ(b.wrapperGuid, r.wrapperGuid);
  EXPECT_EQ(b.trailingFields, 3);
}

// Older records end after the arguments, or after the actual user.
TEST(CollectorRecords, SessionStartOlderRecordsLackTrailingFields) {
  ravlo::SessionStartRecord r = SampleStart();
  ravlo::QVMRequestMessage m(ravlo::ContinueTermSession, 5);
  r.writeTo(m);
  std::string full = m.serialize();
  struct Case {
    size_t cut;
    int fields;
  };
  for (Case c : {Case{9 + 1 + 16, 0}, Case{1 + 16, 1}, Case{16, 2}}) {
    ravlo::QVMRequestMessage back(full.substr(0, full.size() - c.cut));
    ravlo::SessionStartRecord b = ravlo::SessionStartRecord::readFrom(back);
    EXPECT_EQ(b.trailingFields, c.fields);
    EXPECT_EQ(b.args, r.args);
    EXPECT_EQ(b.videoCapture, c.fields >= 2 ? ravlo::VIDEO_ENABLED : ravlo::VIDEO_DEFAULT);
  }
}

TEST(CollectorRecords, CountsBeyondTheDataAreRefused) {
  ravlo::QVMRequestMessage asl(ravlo::ActiveSessionList, 0);
  asl.writeInt32(1000000);
  asl.writeGUID(zolt::Guid());
  ravlo::QVMRequestMessage a(asl.serialize());
  EXPECT_THROW(ravlo::ActiveSessionListRecord::readFrom(a), QVMException);
  ravlo::SessionStartRecord r = SampleStart();
  r.args.clear();
  ravlo::QVMRequestMessage m(ravlo::StartTermSession, 5);
  r.writeTo(m);
  std::string s = m.serialize();
  // Patch the argument count (after GUID, timestamp and seven strings) to -1.
  size_t at = 12 + 16 + 8;
  for (const std::string* f : {&r.user, &r.fullName, &r.directoryName, &r.sid, &r.terminal,
                               &r.remoteAddress, &r.host})
    at += 4 + f->size();
  s.replace(at, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  ravlo::QVMRequestMessage bad(s);
  EXPECT_THROW(ravlo::SessionStartRecord::readFrom(bad), QVMException);
}

TEST(CollectorRecords, SmallRecordsRoundTrip) {
  zolt::Guid g = G("0102030405060708090a0b0c0d0e0f10");
  ravlo::SessionEndRecord end{g, timeval{10, 20}};
  ravlo::QVMRequestMessage me = Written(ravlo::EndTermSession, end);
  ravlo::SessionEndRecord e = ravlo::SessionEndRecord::readFrom(me);
  EXPECT_EQ(e.session, g);
  EXPECT_EQ(e.end.tv_usec, 20);
  EXPECT_TRUE(me.isEnd());

  ravlo::TermDataRecord td{g, timeval{1, 2}, 1, std::string("a\0b", 3)};
  ravlo::QVMRequestMessage mt = Written(ravlo::TermData, td);
  ravlo::TermDataRecord t = ravlo::TermDataRecord::readFrom(mt);
  EXPECT_EQ(t.stream, 1);
  EXPECT_EQ(t.data, td.data);
  EXPECT_TRUE(mt.isEnd());

  ravlo::WinSizeRecord ws{g, timeval{1, 2}, 80, 24, 640, 480};
  ravlo::QVMRequestMessage mw = Written(ravlo::WinSize, ws);
  ravlo::WinSizeRecord w = ravlo::WinSizeRecord::readFrom(mw);
  EXPECT_EQ(w.width, 80);
  EXPECT_EQ(w.pixelHeight, 480);

  ravlo::ActiveSessionListRecord al{{g, zolt::Guid()}};
  ravlo::QVMRequestMessage ma = Written(ravlo::ActiveSessionList, al);
  ravlo::ActiveSessionListRecord a = ravlo::ActiveSessionListRecord::readFrom(ma);
  ASSERT_EQ(a.sessions.size(), 2u);
  EXPECT_EQ(a.sessions[0], g);
  EXPECT_TRUE(a.sessions[1].isNull());
}

TEST(CollectorRecords, AuditTrailEventLayoutUsesDirectoryGuidOrder) {
  ravlo::AuditTrailEvent ev;
  ev.product = "P";
  ev.category = "C";
  ev.eventId = 100;
  ev.time = timeval{1700000000, 5};
  ev.machine = "m";
  ev.user = "u";
  ev.sid = "s";
  ev.session = G("B839418A-75A5-4a2c-AEC9-6039E6043A59");
  ev.params = "a,b";
  ev.pid = 0x100000001L;
  ravlo::ATMessage m;
  ev.writeTo(m);
  std::string expect = Bytes({2}) + Str("P") + Str("C") + Bytes({0, 0, 0, 100}) +
                       Bytes({0x65, 0x53, 0xF1, 0, 0, 0, 0, 5}) + Str("m") + Str("u") +
                       Str("s") +
                       Bytes({0x8A, 0x41, 0x39, 0xB8, 0xA5, 0x75, 0x2C, 0x4A, 0xAE, 0xC9, 0x60,
                              0x39, 0xE6, 0x04, 0x3A, 0x59}) +
                       Bytes({0, 0, 0, 0}) + Str("a,b") + Bytes({0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(m.getData(), expect);
  ravlo::ATMessage r(m.getData(), true);
  ravlo::AuditTrailEvent b = ravlo::AuditTrailEvent::readFrom(r);
  EXPECT_EQ(b.session, ev.session);
  EXPECT_EQ(b.pid, 0x100000001L);
  EXPECT_TRUE(b.hasPid64);
  // An older record without the 64-bit pid keeps the 32-bit one.
  ev.pid = 4321;
  ravlo::ATMessage small;
  ev.writeTo(small);
  std::string old = small.getData().substr(0, small.getData().size() - 8);
  ravlo::ATMessage ro(old, true);
  ravlo::AuditTrailEvent o = ravlo::AuditTrailEvent::readFrom(ro);
  EXPECT_FALSE(o.hasPid64);
  EXPECT_EQ(o.pid, 4321);
}

}  // namespace
