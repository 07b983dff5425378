// Block-queue file blocks: big-endian field access, the two layouts, checksum,
// and positioned block reads and writes.
#include "ravlo/dbq_block.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include "mirx/full_io.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/log.h"

namespace zolt {

uint32_t calcChecksum(const unsigned char* data, int length) {
  // Eight bytes at a time, added pairwise into four 16-bit lanes; the lanes
  // are folded into the 32-bit sum before any of them can overflow.
  const uint64_t kLow = 0x00ff00ff00ff00ffULL;
  uint32_t sum = 0;
  int i = 0;
  while (length - i >= 8) {
    uint64_t lanes = 0;
    for (int n = 0; n < 64 && length - i >= 8; ++n, i += 8) {
      uint64_t w;
      memcpy(&w, data + i, 8);
      lanes += (w & kLow) + ((w >> 8) & kLow);
    }
    sum += static_cast<uint32_t>((lanes & 0xffff) + ((lanes >> 16) & 0xffff) +
                                 ((lanes >> 32) & 0xffff) + (lanes >> 48));
  }
  for (; i < length; ++i) sum += data[i];
  return sum;
}

int BlockDataSize(int blockSize, uint8_t type) {
  switch (type) {
    case Block::ExtendedMasterBlock: return blockSize - blk::kExtendedMasterData;
    case Block::ExtendedDataBlock: return blockSize - blk::kExtendedDataData;
    case Block::ShortDataBlock: return blockSize - blk::kShortDataData;
    default: return blockSize - blk::kShortMasterData;
  }
}

// ---- Block -----------------------------------------------------------------

Block::Block(int blockSize, const Layout& layout)
    : layout_(layout), blockSize_(blockSize), buffer_(new unsigned char[blockSize]()),
      dataSize_(0) {
  setType(layout.shortType);
  updateDataSize();
  setMagic();
  setVersion(blk::kVersionValue);
}

Block::~Block() = default;

int Block::dataOffSet() const { return isExtended() ? layout_.extendedData : layout_.shortData; }

void Block::updateDataSize() { dataSize_ = blockSize_ - dataOffSet(); }

void Block::setTypeAndSize(uint8_t type) {
  setType(type);
  updateDataSize();
}

void Block::setExtendedUInt32(int pos, uint32_t v) {
  if (isExtended()) setUInt32(pos, v);
}
uint32_t Block::getExtendedUInt32(int pos) const { return isExtended() ? getUInt32(pos) : 0; }

void Block::setMagic() { setExtendedUInt32(layout_.magic, static_cast<uint32_t>(layout_.magicValue)); }
int32_t Block::getMagic() const {
  return isExtended() ? getInt32(layout_.magic) : layout_.magicValue;
}
uint32_t Block::computeChecksum() const {
  return calcChecksum(bytes() + dataOffSet(), blockSize_ - dataOffSet());
}
void Block::setChecksum() { setExtendedUInt32(layout_.checksum, computeChecksum()); }
uint32_t Block::getChecksum() const { return getExtendedUInt32(layout_.checksum); }
void Block::setVersion(uint32_t v) { setExtendedUInt32(layout_.version, v); }
uint32_t Block::getVersion() const { return getExtendedUInt32(layout_.version); }
void Block::setTime() {
  setExtendedUInt32(layout_.time, static_cast<uint32_t>(static_cast<int32_t>(zolt::Now())));
}
int32_t Block::getTime() const { return static_cast<int32_t>(getExtendedUInt32(layout_.time)); }
void Block::setAge(uint32_t v) { setExtendedUInt32(layout_.age, v); }
uint32_t Block::getAge() const { return getExtendedUInt32(layout_.age); }

unsigned char* Block::getDataBuffer() { return buffer_.get() + dataOffSet(); }

bool Block::setDataBuffer(const void* source, int length) {
  if (!source || length < 0 || length > blockSize_ - dataOffSet()) return false;
  memcpy(getDataBuffer(), source, static_cast<size_t>(length));
  return true;
}

uint64_t Block::getUInt64(int pos) const {
  unsigned char b[8];
  memcpy(b, buffer_.get() + pos, 8);
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

void Block::setUInt64(int pos, uint64_t v) {
  unsigned char b[8];
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<unsigned char>(v);
  memcpy(buffer_.get() + pos, b, 8);
}

int64_t Block::getInt64(int pos) const { return static_cast<int64_t>(getUInt64(pos)); }
void Block::setInt64(int pos, int64_t v) { setUInt64(pos, static_cast<uint64_t>(v)); }

uint32_t Block::getUInt32(int pos) const {
  unsigned char b[4];
  memcpy(b, buffer_.get() + pos, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

void Block::setUInt32(int pos, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  memcpy(buffer_.get() + pos, b, 4);
}

int32_t Block::getInt32(int pos) const { return static_cast<int32_t>(getUInt32(pos)); }
void Block::setInt32(int pos, int32_t v) { setUInt32(pos, static_cast<uint32_t>(v)); }
uint8_t Block::getUInt8(int pos) const { return buffer_[pos]; }
void Block::setUInt8(int pos, uint8_t v) { buffer_[pos] = v; }
bool Block::getBool(uint8_t mask, int pos) const { return (buffer_[pos] & mask) != 0; }

void Block::setBool(bool flag, uint8_t mask, int pos) {
  if (flag)
    buffer_[pos] = static_cast<unsigned char>(buffer_[pos] | mask);
  else
    buffer_[pos] = static_cast<unsigned char>(buffer_[pos] & ~mask);
}

namespace {

std::shared_ptr<Logger> BlockLogger() {
  static std::shared_ptr<Logger> logger = getLogger("zolt.dbq");
  return logger;
}

[[noreturn]] void ThrowBlockIO(const char* what, const char* message, int id, bool eof,
                               off_t pos, int err) {
  auto logger = BlockLogger();
  if (logger->isLevelEnabled(Logger::WARN))
    logger->log(Logger::WARN, __FILE__, __LINE__, __func__,
                "%s for block %d failed.  EOF: %s, Bad: %s, Fail: %s, File pos: %lld", what, id,
                eof ? "true" : "false", err ? "true" : "false", "true",
                static_cast<long long>(pos));
  char buf[512];
  snprintf(buf, sizeof buf, message, id);
  throw IOException(-1, buf, __FILE__, __LINE__, "IOException", true);
}

}  // namespace

void Block::read(int id, int fd) {
  if (id < 0) ThrowBlockIO("Seekg", "Block %d read failed (fs.seekg)", id, false, -1, EINVAL);
  off_t pos = static_cast<off_t>(id) * blockSize_;
  ssize_t n = ReadFullAt(fd, buffer_.get(), static_cast<size_t>(blockSize_), pos);
  const int err = n < 0 ? errno : 0;
  const off_t done = n < 0 ? 0 : n;  // the position of an error is the block's
  if (n != blockSize_) {
    printf("Read for block %d failed\nEOF: %d\nBad: %d\nFail: 1\nFile pos: %lld\n", id,
           err == 0, err != 0, static_cast<long long>(pos + done));
    ThrowBlockIO("Read", "Block %d read failed (fs.read)", id, err == 0, pos + done, err);
  }
}

void Block::write(int fd) {
  int id = getID();
  if (id < 0) ThrowBlockIO("Seekp", "Block %d write failed (fs.seekp)", id, false, -1, EINVAL);
  off_t pos = static_cast<off_t>(id) * blockSize_;
  if (WriteFullAt(fd, buffer_.get(), static_cast<size_t>(blockSize_), pos) != 0)
    ThrowBlockIO("Write", "Block %d write failed (fs.write)", id, false, pos, errno);
}

// ---- MasterBlock and DataBlock ------------------------------------------------

const Block::Layout MasterBlock::kLayout = {
    ShortMasterBlock, ExtendedMasterBlock, blk::kShortMasterData, blk::kExtendedMasterData,
    blk::kMasterMagic, blk::kMasterChecksum, blk::kMasterVersion, blk::kMasterTime,
    blk::kMasterAge, blk::kMasterMagicValue};
const Block::Layout DataBlock::kLayout = {
    ShortDataBlock, ExtendedDataBlock, blk::kShortDataData, blk::kExtendedDataData,
    blk::kDataMagic, blk::kDataChecksum, blk::kDataVersion, blk::kDataTime,
    blk::kDataAge, blk::kDataMagicValue};

MasterBlock::MasterBlock(int blockSize) : Block(blockSize, kLayout) {}
MasterBlock::~MasterBlock() = default;
DataBlock::DataBlock(int blockSize) : Block(blockSize, kLayout) {}
DataBlock::~DataBlock() = default;

void MasterBlock::setBlockSize(int v) { setExtendedUInt32(blk::kBlockSize, static_cast<uint32_t>(v)); }
int MasterBlock::getBlockSize() const { return static_cast<int>(getExtendedUInt32(blk::kBlockSize)); }
void DataBlock::setSpanSeq(int v) { setExtendedUInt32(blk::kSpanSeq, static_cast<uint32_t>(v)); }
int DataBlock::getSpanSeq() const { return static_cast<int>(getExtendedUInt32(blk::kSpanSeq)); }

}  // namespace zolt
