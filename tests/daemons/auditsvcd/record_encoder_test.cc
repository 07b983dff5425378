// The daemon's record encoder: session records are whole collector request
// messages that the protocol's readers take back, the resume's record is
// the start record re-typed, and only a whole start record names a session.
#include "daemons/auditsvcd/record_encoder.h"

#include <gtest/gtest.h>

#include "daemons/auditsvcd/decoded_records.h"

namespace {

using namespace auditsvcdtest;

zolt::Guid G(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

ravlo::SessionStartRecord AStart() {
  ravlo::SessionStartRecord r;
  r.session = G("00112233-4455-6677-8899-aabbccddeeff");
  r.start = {1700000000, 5};
  r.user = "alice";
  r.fullName = "Alice";
  r.terminal = "/dev/pts/3";
  r.host = "client.example";
  r.args = {"-bash", "-l"};
  r.actualUser = "bob@example.test";
  r.videoCapture = ravlo::VIDEO_ENABLED;
  r.wrapperGuid = G("ffeeddcc-bbaa-9988-7766-554433221100");
  return r;
}

TEST(QVMRecordEncoder, SessionRecordsAreCollectorMessagesWithTheWrappersSequenceNumber) {
  QVMRecordEncoder enc;
  zolt::Guid g = AStart().session;
  struct Case {
    std::string bytes;
    unsigned short type;
    unsigned long seq;
    char letter;
  } cases[] = {
      {enc.encode(AStart()), ravlo::StartTermSession, 0, 'S'},
      {enc.encode(ravlo::TermDataRecord{g, {1700000000, 5}, 2, std::string("a\0b", 3)}, 7), ravlo::TermData, 7, 'D'},
      {enc.encode(ravlo::WinSizeRecord{g, {1700000000, 5}, 80, 24, 640, 480}, 1ul << 40), ravlo::WinSize, 1ul << 40,
       'W'},
      {enc.encode(ravlo::SessionEndRecord{g, {1700000001, 0}}), ravlo::EndTermSession, 0, 'E'},
  };
  for (const Case& c : cases) {
    ravlo::QVMRequestMessage m(c.bytes);
    EXPECT_EQ(m.getType(), c.type);
    EXPECT_EQ(m.getSequenceNumber(), c.seq);
    EXPECT_FALSE(m.getAckRequired());
    Decoded d;
    ASSERT_TRUE(Decode(c.bytes, d)) << c.letter;
    EXPECT_EQ(d.type, c.letter);
    EXPECT_EQ(d.guid, g);
  }
  Decoded start, data, size;
  ASSERT_TRUE(Decode(cases[0].bytes, start) && Decode(cases[1].bytes, data) && Decode(cases[2].bytes, size));
  EXPECT_EQ(start.fields["args"], "-bash -l ");
  EXPECT_EQ(start.fields["actual"], "bob@example.test");
  EXPECT_EQ(start.fields["video"], "1");
  EXPECT_EQ(start.fields["client"], AStart().wrapperGuid.toSwappedMSString());
  EXPECT_EQ(data.fields["data"], std::string("a\0b", 3));
  EXPECT_EQ(data.fields["stream"], "2");
  EXPECT_EQ(size.fields["pixels"], "640x480");
}

TEST(QVMRecordEncoder, TheResumeRecordIsTheStartRecordRetyped) {
  QVMRecordEncoder enc;
  std::string start = enc.encode(AStart());
  std::string cont = enc.continueFrom(start);
  ASSERT_EQ(cont.size(), start.size());
  EXPECT_EQ(cont.substr(0, 2), std::string("\0\x09", 2));
  EXPECT_EQ(cont.substr(2), start.substr(2));
  zolt::Guid g;
  ASSERT_TRUE(enc.startRecordGuid(start, g));
  EXPECT_EQ(g, AStart().session);
}

TEST(QVMRecordEncoder, OnlyAWholeStartRecordNamesASession) {
  QVMRecordEncoder enc;
  std::string start = enc.encode(AStart());
  std::string retyped = start;
  retyped[1] = 9;
  const std::string cases[] = {
      "",
      start.substr(0, ravlo::QVM_HEADER_SIZE),
      start.substr(0, start.size() - 1),
      start + "x",
      retyped,
      enc.encode(ravlo::SessionEndRecord{AStart().session, {1, 0}}),
      std::string(64, '\xff'),
  };
  for (const std::string& bytes : cases) {
    zolt::Guid g;
    EXPECT_FALSE(enc.startRecordGuid(bytes, g)) << bytes.size();
    EXPECT_THROW(enc.continueFrom(bytes), zolt::BadDataException) << bytes.size();
  }
}

TEST(QVMRecordEncoder, TheDefaultEncoderIsTheCollectorOne) {
  ASSERT_NE(dynamic_cast<QVMRecordEncoder*>(gRecordEncoder), nullptr);
}

}  // namespace
