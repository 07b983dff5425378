#include "ravlo/byte_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wire_bytes.h"

namespace {

using wiretest::Bytes;
using wiretest::Str;
using wiretest::ThrowText;

TEST(Packet, NewPacketIsTwentyOneZeroBytesUntilFirstWrite) {
  brisca::Packet p;
  p.setFlags(brisca::PACKET_REPLY_REQUESTED);
  EXPECT_EQ(p.getData().substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(p.getData().size(), 21u);
  EXPECT_EQ(p.capacity(), 71u);
}

TEST(Packet, StringAbcGivesLength24And28Bytes) {
  brisca::Packet p;
  p.writeString("abc");
  std::string d = p.getData();
  ASSERT_EQ(d.size(), 28u);
  EXPECT_EQ(d.substr(0, 4), Bytes({0, 0, 0, 24}));
  EXPECT_EQ(d.substr(21), Bytes({0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(Packet, ChannelTravelsInDirectoryOrder) {
  zolt::Guid g;
  g.fromString("B839418A-75A5-4a2c-AEC9-6039E6043A59");
  brisca::Packet p;
  p.setChannel(g);
  p.setFlags(0x05);
  p.writeByte(7);
  std::string d = p.getData();
  EXPECT_EQ(d.substr(4, 17), Bytes({0x05, 0x8A, 0x41, 0x39, 0xB8, 0xA5, 0x75, 0x2C, 0x4A, 0xAE,
                                    0xC9, 0x60, 0x39, 0xE6, 0x04, 0x3A, 0x59}));
  brisca::Packet back(d, true, false);
  EXPECT_EQ(back.getChannel(), g);
  EXPECT_EQ(back.getFlags(), 0x05);
  EXPECT_EQ(back.readByte(), 7);
  // A GUID item of the body uses the same order.
  brisca::Packet body;
  body.writeGuid(g);
  EXPECT_EQ(body.getTailData(), d.substr(5, 16));
}

TEST(ByteSequence, TypedItemsAreBigEndianAndReadBack) {
  brisca::Packet p;
  p.writeByte(0xAB);
  p.writeShort(-2);
  p.writeUShort(0x1234);
  p.writeInt32(-3);
  p.writeUInt32(0x89ABCDEF);
  p.writeInt64(-4);
  p.writeUInt64(0x0102030405060708UL);
  timeval tv{1700000000, 5};
  p.writeTimestamp(tv);
  p.writeBlob("\0x", 2);
  EXPECT_EQ(p.getTailData(),
            Bytes({0xAB, 0xFF, 0xFE, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFD, 0x89, 0xAB, 0xCD, 0xEF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8,
                   0x65, 0x53, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x05, 0, 0, 0, 2, 0, 'x'}));
  brisca::Packet r(p.getData(), true, false);
  EXPECT_EQ(r.readByte(), 0xAB);
  EXPECT_EQ(r.readShort(), -2);
  EXPECT_EQ(r.readUShort(), 0x1234);
  EXPECT_EQ(r.readInt32(), -3);
  EXPECT_EQ(r.readUInt32(), 0x89ABCDEFu);
  EXPECT_EQ(r.readInt64(), -4);
  EXPECT_EQ(r.readUInt64(), 0x0102030405060708UL);
  timeval t = r.readTimestamp();
  EXPECT_EQ(t.tv_sec, 1700000000);
  EXPECT_EQ(t.tv_usec, 5);
  EXPECT_EQ(r.readBlob(), std::string("\0x", 2));
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteSequence, TimestampKeepsLow32BitsOfSeconds) {
  ravlo::ATMessage m;
  m.writeTimestamp(timeval{0x100000002L, 999999});
  EXPECT_EQ(m.getData(), Bytes({0, 0, 0, 2, 0, 0x0F, 0x42, 0x3F}));
}

TEST(ByteSequence, GrowthIsAtLeastFiftyBytes) {
  brisca::Packet p;
  p.writeNBytes(std::string(60, 'x').data(), 60);
  EXPECT_EQ(p.capacity(), 131u);
  ravlo::ATMessage m;
  m.writeNBytes(std::string(10, 'x').data(), 10);
  EXPECT_EQ(m.capacity(), 50u);
  m.writeNBytes(std::string(41, 'y').data(), 41);
  EXPECT_EQ(m.capacity(), 100u);
  EXPECT_EQ(m.getData(), std::string(10, 'x') + std::string(41, 'y'));
}

TEST(ByteSequence, EmptyStringReadsAsEmptyAndConsumesFour) {
  ravlo::ATMessage m(Bytes({0, 0, 0, 0, 9}), true);
  EXPECT_EQ(m.readString(), "");
  EXPECT_EQ(m.position(), 4u);
  EXPECT_EQ(m.readByte(), 9);
}

TEST(ByteSequence, TailDataAndRewind) {
  brisca::Packet p;
  p.writeByte(5);
  EXPECT_EQ(p.getTailData(), Bytes({5}));
  p.rewindTailData();
  p.writeByte(6);
  EXPECT_EQ(p.getTailData(), Bytes({6}));
  EXPECT_EQ(p.getData().substr(0, 4), Bytes({0, 0, 0, 18}));
}

TEST(ByteSequence, CopyHasItsOwnBuffer) {
  brisca::Packet p;
  p.writeString("abc");
  brisca::Packet c(p);
  p.rewindTailData();
  p.writeUInt32(0);
  EXPECT_EQ(c.getData().substr(21), Bytes({0, 0, 0, 3, 'a', 'b', 'c'}));
  brisca::Packet released;
  released.cleanup();
  brisca::Packet none(released);
  EXPECT_FALSE(none.hasBuffer());
}

// Reads that fail release the buffer, so later reads fail too.
TEST(ByteSequence, ReadFaults) {
  struct Case {
    const char* name;
    std::string data;
    std::function<void(ravlo::ATMessage&)> read;
    const char* text;
  };
  const char* beyond = "ByteSequenceModeler can't read beyond end of buffer";
  Case cases[] = {
      {"zero bytes", Bytes({1}), [](ravlo::ATMessage& m) { char c; m.readNBytes(&c, 0); },
       "ByteSequenceModeler can't read 0 bytes"},
      {"string longer than the data", Bytes({0, 0, 0, 9, 'a'}),
       [](ravlo::ATMessage& m) { m.readString(); }, beyond},
      {"string longer than the capacity", Bytes({0x7F, 0xFF, 0xFF, 0xFF}),
       [](ravlo::ATMessage& m) { m.readString(); }, beyond},
      {"int past the data", Bytes({0, 0}), [](ravlo::ATMessage& m) { m.readInt32(); }, beyond},
      {"offset overflow", Bytes({1, 2}),
       [](ravlo::ATMessage& m) {
         char c;
         m.readByte();
         m.readNBytes(&c, ~0UL);
       },
       "ByteSequenceModeler readNBytes offset overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ravlo::ATMessage m(c.data, true);
    EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { c.read(m); }), c.text);
    EXPECT_FALSE(m.hasBuffer());
    EXPECT_EQ(m.capacity(), 0u);
    EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { m.readByte(); }), beyond);
  }
}

// A received packet ends where its bytes end, not at its capacity: a reply
// cut short fails instead of reading zeros.
TEST(Packet, ReceivedPacketReadsStopAtReceivedLength) {
  brisca::Packet p;
  p.writeByte(1);
  std::string d = p.getData();
  brisca::Packet whole(d, true, false);
  EXPECT_EQ(whole.readByte(), 1);
  EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { whole.readByte(); }),
            "ByteSequenceModeler can't read beyond end of buffer");
  brisca::Packet headerOnly(d.substr(0, 21), true, false);
  EXPECT_EQ(headerOnly.remaining(), 0u);
  EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { headerOnly.readByte(); }),
            "ByteSequenceModeler can't read beyond end of buffer");
  brisca::Packet cut(d.substr(0, 3), true, false);
  EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { cut.readByte(); }),
            "ByteSequenceModeler can't read beyond end of buffer");
}

TEST(Packet, ErrorPacketBodyReads) {
  brisca::Packet p;
  p.setFlags(brisca::PACKET_ERROR);
  p.writeInt32(2);
  p.writeString("refused");
  brisca::Packet r(p.getData(), true, false);
  EXPECT_TRUE(r.getFlags() & brisca::PACKET_ERROR);
  EXPECT_EQ(r.readInt32(), 2);
  EXPECT_EQ(r.readString(), "refused");
}

TEST(Packet, BodyConstructionAdvancesAndSetsLength) {
  brisca::Packet p(std::string("xyz"), false, true);
  EXPECT_EQ(p.getData().size(), 24u);
  EXPECT_EQ(p.getData().substr(0, 4), Bytes({0, 0, 0, 20}));
  EXPECT_EQ(p.getTailData(), "xyz");
  brisca::Packet q(std::string("xyz"), false, false);
  EXPECT_EQ(q.getData().size(), 21u);
  EXPECT_EQ(q.readByte(), 'x');
}

TEST(ByteSequence, WritesToReleasedBufferAreRefused) {
  brisca::Packet p;
  p.writeByte(1);
  p.cleanup();
  EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { p.writeByte(2); }),
            "ByteSequenceModeler can't write to a released buffer");
  EXPECT_EQ(p.getData(), "");
  ravlo::ATMessage m(Bytes({1}), true);
  EXPECT_THROW(m.readInt64(), brisca::BriscaException);
  EXPECT_THROW(m.writeByte(1), brisca::BriscaException);
}

TEST(ATMessage, FromBytesForSendingOrReading) {
  ravlo::ATMessage send(Bytes({2, 0, 0, 0, 0}), false);
  EXPECT_EQ(send.getData(), Bytes({2, 0, 0, 0, 0}));
  EXPECT_EQ(send.capacity(), 55u);
  ravlo::ATMessage read(Bytes({2, 0, 0, 0, 0}), true);
  EXPECT_EQ(read.readByte(), 2);
  EXPECT_EQ(read.readString(), "");
}

TEST(ByteSequence, DumpPrintsStateAndEveryByte) {
  ravlo::ATMessage m;
  m.writeByte(0xAB);
  testing::internal::CaptureStdout();
  m.Dump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nByteSequence Dump:\n"), std::string::npos);
  EXPECT_NE(out.find("  m_bufferLength: 50\n  m_offset: 1\n  m_headerSize: 0\nContents:\n"),
            std::string::npos);
  EXPECT_NE(out.find("\tab 00 00 00 \t00 00 00 00 \t00 00 00 00 \t00 00 00 00 \n\t00 "),
            std::string::npos);
}

}  // namespace
