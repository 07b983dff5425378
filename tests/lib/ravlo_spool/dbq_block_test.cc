#include "ravlo/dbq_block.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "harness/tempdir.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/log.h"

using namespace zolt;

TEST(DbqBlock, FieldsAreBigEndianAtTheirOffsets) {
  MasterBlock m(512);
  EXPECT_EQ(m.getType(), Block::ShortMasterBlock);
  EXPECT_EQ(m.dataSize(), 474);
  m.setTypeAndSize(Block::ExtendedMasterBlock);
  EXPECT_EQ(m.dataSize(), 450);
  EXPECT_EQ(m.dataOffSet(), 62);
  m.setHead(0x01020304);
  m.setSize(0x1122334455667788ULL);
  m.setMagic();
  const unsigned char* b = m.bytes();
  EXPECT_EQ(b[5], 1);
  EXPECT_EQ(b[8], 4);
  EXPECT_EQ(b[26], 0x11);
  EXPECT_EQ(b[33], 0x88);
  EXPECT_EQ(b[38], 'D');
  EXPECT_EQ(b[39], 'b');
  EXPECT_EQ(b[40], 'Q');
  EXPECT_EQ(b[41], 'm');

  DataBlock d(512);
  EXPECT_EQ(d.dataSize(), 498);
  EXPECT_EQ(d.getSpanSeq(), 0);
  EXPECT_EQ(d.getMagic(), blk::kDataMagicValue);  // short layout reports the constant
  d.setTypeAndSize(Block::ExtendedDataBlock);
  EXPECT_EQ(d.dataSize(), 470);
  d.setMagic();
  d.setSpanning(true);
  d.setFree(true);
  d.setSpanning(false);
  EXPECT_EQ(d.bytes()[13], 0x02);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes() + 14), 4), "dBqD");
}

TEST(DbqBlock, ExtendedBlocksAreStampedWithTheClock) {
  SetClock([] { return time_t{0x5f5e1000}; });
  MasterBlock m(512);
  m.setTypeAndSize(Block::ExtendedMasterBlock);
  m.setTime();
  DataBlock d(512);
  d.setTypeAndSize(Block::ExtendedDataBlock);
  d.setTime();
  SetClock(nullptr);
  EXPECT_EQ(m.getTime(), 0x5f5e1000);
  EXPECT_EQ(m.bytes()[blk::kMasterTime], 0x5f);
  EXPECT_EQ(d.getTime(), 0x5f5e1000);
  EXPECT_EQ(d.bytes()[blk::kDataTime + 3], 0x00);
}

TEST(DbqBlock, ChecksumIsTheWrappingByteSumOfTheDataArea) {
  unsigned char ff[300];
  memset(ff, 0xff, sizeof ff);
  EXPECT_EQ(calcChecksum(ff, 300), 300u * 255u);
  EXPECT_EQ(calcChecksum(ff, 0), 0u);
  DataBlock d(512);
  d.setTypeAndSize(Block::ExtendedDataBlock);
  EXPECT_TRUE(d.setDataBuffer("abc", 3));
  EXPECT_FALSE(d.setDataBuffer("x", 471));
  EXPECT_FALSE(d.setDataBuffer(nullptr, 1));
  d.setNext(77);  // headers are not covered
  d.setChecksum();
  EXPECT_EQ(d.getChecksum(), uint32_t('a' + 'b' + 'c'));
}

TEST(DbqBlock, ReadBeyondTheEndFails) {
  harness::TempDir dir;
  std::string path = dir.write("f", std::string(1024, '\0'));
  int fd = open(path.c_str(), O_RDONLY);
  DataBlock d(512);
  d.read(1, fd);
  try {
    d.read(2, fd);
    FAIL() << "read past the end";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Block 2 read failed (fs.read)");
    EXPECT_EQ(e.rc(), -1);
  }
  close(fd);
}

TEST(DbqBlock, ChecksumOfLongAndOddLengthsIsThePlainSum) {
  std::vector<unsigned char> buf(100003);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 131 + 7);
  for (int len : {0, 1, 7, 8, 9, 450, 470, 511, 4096, 100003}) {
    uint32_t plain = 0;
    for (int i = 0; i < len; ++i) plain += buf[static_cast<size_t>(i)];
    EXPECT_EQ(calcChecksum(buf.data(), len), plain) << len;
  }
}
