#include "ravlo/qvm_message.h"

#include <gtest/gtest.h>

#include <string>

#include "wire_bytes.h"

namespace {

using wiretest::Bytes;
using wiretest::Str;
using wiretest::ThrowText;

std::string WinSize52() {
  ravlo::QVMRequestMessage m(ravlo::WinSize, 7);
  m.setAckRequired(true);
  m.writeGUID(zolt::Guid());
  m.writeTimestamp(timeval{1700000000, 5});
  m.writeInt32(80);
  m.writeInt32(24);
  m.writeInt32(0);
  m.writeInt32(0);
  return m.serialize();
}

TEST(QVMMessage, WinSizeSerializesTo52Bytes) {
  std::string expect = Bytes({0, 5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 1}) + std::string(16, '\0') +
                       Bytes({0x65, 0x53, 0xF1, 0, 0, 0, 0, 5, 0, 0, 0, 0x50, 0, 0, 0, 0x18,
                              0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(WinSize52(), expect);
}

TEST(QVMMessage, ItemsAreUntaggedAndGuidKeepsStorageOrder) {
  zolt::Guid g;
  g.fromString("B839418A-75A5-4a2c-AEC9-6039E6043A59");
  ravlo::QVMRequestMessage m(ravlo::StartTermSession, 0x0102030405060708UL);
  m.writeGUID(g);
  m.writeByte(0xFE);
  m.writeShort(-1);
  m.writeUShort(2);
  m.writeUInt32(3);
  m.writeInt64(-5);
  m.writeUInt64(6);
  m.writeString("");
  m.writeBlob("ab", 2);
  std::string s = m.serialize();
  EXPECT_EQ(s.substr(0, 12), Bytes({0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  EXPECT_EQ(s.substr(12, 16), Bytes({0xB8, 0x39, 0x41, 0x8A, 0x75, 0xA5, 0x4A, 0x2C, 0xAE, 0xC9,
                                     0x60, 0x39, 0xE6, 0x04, 0x3A, 0x59}));
  EXPECT_EQ(s.substr(28), Bytes({0xFE, 0xFF, 0xFF, 0, 2, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0,
                                 0, 0, 2, 'a', 'b'}));
  ravlo::QVMRequestMessage r(s);
  EXPECT_EQ(r.getType(), ravlo::StartTermSession);
  EXPECT_EQ(r.getSequenceNumber(), 0x0102030405060708UL);
  EXPECT_FALSE(r.getAckRequired());
  EXPECT_EQ(r.readGUID(), g);
  EXPECT_EQ(r.readByte(), 0xFE);
  EXPECT_EQ(r.readShort(), -1);
  EXPECT_EQ(r.readUShort(), 2);
  EXPECT_EQ(r.readUInt32(), 3u);
  EXPECT_EQ(r.readInt64(), -5);
  EXPECT_EQ(r.readUInt64(), 6u);
  EXPECT_FALSE(r.isEnd());
  EXPECT_EQ(r.readString(), "");
  EXPECT_EQ(r.readBlob(), "ab");
  EXPECT_TRUE(r.isEnd());
}

TEST(QVMMessage, OneEmptyStringIsSixteenBytes) {
  ravlo::QVMRequestMessage m(ravlo::TermData);
  m.writeString("");
  std::string s = m.serialize();
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s.substr(12), std::string(4, '\0'));
}

// A spooled message is re-stamped with a new header before it is sent again.
TEST(QVMMessage, SerializeAgainRestampsOnlyTheHeader) {
  ravlo::QVMRequestMessage m{WinSize52()};
  std::string first = m.serialize();
  EXPECT_EQ(first, m.serialize());
  m.setSequenceNumber(9);
  m.setAckRequired(false);
  std::string second = m.serialize();
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(second.substr(0, 2), first.substr(0, 2));
  EXPECT_EQ(second.substr(2, 10), Bytes({0, 0, 0, 0, 0, 0, 0, 9, 0, 0}));
  EXPECT_EQ(second.substr(12), first.substr(12));
}

TEST(QVMMessage, WritesAfterSerializeOrDeserializeAreRefused) {
  const char* text = "Cannot write to a message that has been (de)serialized!";
  ravlo::QVMRequestMessage a(ravlo::EndTermSession);
  a.serialize();
  EXPECT_EQ(ThrowText<QVMException>([&] { a.writeByte(1); }), text);
  ravlo::QVMRequestMessage b(WinSize52());
  EXPECT_EQ(ThrowText<QVMException>([&] { b.writeString("x"); }), text);
  ravlo::QVMRequestMessage c(b);
  EXPECT_EQ(ThrowText<QVMException>([&] { c.writeInt32(1); }), text);
}

TEST(QVMMessage, DeserializeRefusesMessagesWithoutBody) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  Case cases[] = {
      {Bytes({0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0, 1}),
       "QVMMessage body is zero size. (Type=32769, Seq=42, flag=1): Invalid argument"},
      {Bytes({0, 4, 0, 0, 0}),
       "QVMMessage body is zero size. (Type=4, Seq=0, flag=0): Invalid argument"},
      {Bytes({0}), "QVMMessage body is zero size. (Type=0, Seq=0, flag=0): Invalid argument"},
  };
  for (const Case& c : cases) {
    ravlo::QVMResponseMessage m;
    m.deserialize(WinSize52());
    EXPECT_EQ(ThrowText<QVMException>([&] { m.deserialize(c.bytes); }), c.text);
    // The message keeps what it held.
    EXPECT_EQ(m.getType(), ravlo::WinSize);
    EXPECT_EQ(m.getSequenceNumber(), 7u);
  }
}

TEST(QVMMessage, DeserializeEmptyLeavesMessageAsItWas) {
  ravlo::QVMResponseMessage m;
  m.deserialize(WinSize52());
  m.readGUID();
  m.deserialize("");
  EXPECT_EQ(m.getType(), ravlo::WinSize);
  EXPECT_EQ(m.readTimestamp().tv_usec, 5);
  ravlo::QVMResponseMessage fresh;
  fresh.deserialize("");
  EXPECT_EQ(fresh.serialize().size(), 12u);
}

TEST(QVMMessage, ReadsStopAtTheEnd) {
  ravlo::QVMResponseMessage m;
  m.deserialize(Bytes({0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0xAA, 0xBB}));
  EXPECT_EQ(ThrowText<QVMException>([&] { m.readInt32(); }),
            "readNBytes: can't read 4 bytes from buffer at offset: 12");
  // A failed read changes nothing.
  EXPECT_EQ(m.readUShort(), 0xAABB);
  EXPECT_TRUE(m.isEnd());
  ravlo::QVMResponseMessage s;
  s.deserialize(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 'x'}));
  EXPECT_EQ(ThrowText<QVMException>([&] { s.readString(); }),
            "readNBytes: can't read 2147483647 bytes from buffer at offset: 16");
  ravlo::QVMResponseMessage open;
  EXPECT_EQ(ThrowText<QVMException>([&] { open.readByte(); }),
            "readNBytes: can't read 1 bytes from buffer at offset: 0");
  EXPECT_FALSE(open.isEnd());
}

TEST(QVMMessage, AckReplyCarriesSequenceNumber) {
  ravlo::QVMResponseMessage r;
  r.deserialize(Bytes({0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
  EXPECT_EQ(r.getType(), ravlo::RESPONSE_ACK);
  EXPECT_EQ(r.readInt64(), static_cast<long>(r.getSequenceNumber()));
}

TEST(QVMMessage, CopyAndAssignment) {
  ravlo::QVMRequestMessage src(WinSize52());
  src.readGUID();
  ravlo::QVMRequestMessage copy(src);
  EXPECT_EQ(copy.serialize(), src.serialize());
  EXPECT_EQ(copy.readTimestamp().tv_sec, 1700000000);
  // Assignment keeps the target's own pending items and open state.
  ravlo::QVMRequestMessage target(ravlo::TermData);
  target.writeByte(1);
  target = src;
  EXPECT_EQ(target.getType(), ravlo::WinSize);
  EXPECT_NO_THROW(target.writeByte(2));
  target = target;
  EXPECT_EQ(target.getSequenceNumber(), 7u);
  // An open message's copy has no bytes but counts as serialized.
  ravlo::QVMRequestMessage open(ravlo::TermData);
  open.writeByte(1);
  ravlo::QVMRequestMessage openCopy(open);
  EXPECT_EQ(openCopy.serialize(), "");
}

TEST(QVMMessage, DumpShowsHeaderItemsAndBytes) {
  ravlo::QVMRequestMessage m(ravlo::TermData, 3);
  m.writeString("hi");
  testing::internal::CaptureStdout();
  m.Dump();
  std::string open = testing::internal::GetCapturedStdout();
  EXPECT_NE(open.find("Message Dump\n===============\nm_type: 4 Hex: "), std::string::npos);
  EXPECT_NE(open.find("m_ackRequired: False"), std::string::npos);
  EXPECT_NE(open.find("data list size (bytes): 2"), std::string::npos);
  EXPECT_NE(open.find("Type: 9 Size: 2"), std::string::npos);
  m.serialize();
  testing::internal::CaptureStdout();
  m.Dump();
  std::string done = testing::internal::GetCapturedStdout();
  EXPECT_NE(done.find("m_msgBuffer (18 bytes): \n0x0000: 00 04 00 00 00 00 00 00 00 03 00 00 "
                      "00 00 00 02   |  ................\n0x0010: 68 69 "),
            std::string::npos);
  EXPECT_NE(done.find("  |  hi\n"), std::string::npos);
}

}  // namespace
