// Block-queue file blocks.
//
// A queue file is an array of blocks of one size B (512 everywhere). Block 0 is
// the master; the others are data blocks. Every integer is big-endian and packed
// without alignment; fields are read and written with memcpy at the named
// offsets below, never through a struct laid over the bytes. Two layouts exist:
// short (no magic, checksum, times or block size) and extended. The checksum is
// the wrapping 32-bit sum of the data area's bytes; headers are not covered.
#ifndef RAVLO_DBQ_BLOCK_H
#define RAVLO_DBQ_BLOCK_H

#include <stdint.h>

#include <memory>
#include <string>

namespace zolt {

// Return codes of the two fatal load errors.
constexpr int MagicNumberMismatch = 1;
constexpr int ChecksumMismatch = 2;

namespace blk {
// Common header.
constexpr int kId = 0;
constexpr int kType = 4;
// Master block.
constexpr int kHead = 5;
constexpr int kTail = 9;
constexpr int kFreeHead = 13;
constexpr int kFreeTail = 17;
constexpr int kCurrentOperation = 21;
constexpr int kCount = 22;
constexpr int kSize = 26;
constexpr int kDataLength = 34;
constexpr int kMasterMagic = 38;
constexpr int kMasterChecksum = 42;
constexpr int kMasterVersion = 46;
constexpr int kMasterTime = 50;
constexpr int kMasterAge = 54;
constexpr int kBlockSize = 58;
constexpr int kShortMasterData = 38;
constexpr int kExtendedMasterData = 62;
// Data block.
constexpr int kNext = 5;
constexpr int kSizeOrPrevious = 9;
constexpr int kFlags = 13;
constexpr int kDataMagic = 14;
constexpr int kDataChecksum = 18;
constexpr int kDataVersion = 22;
constexpr int kDataTime = 26;
constexpr int kDataAge = 30;
constexpr int kSpanSeq = 34;
constexpr int kShortDataData = 14;
constexpr int kExtendedDataData = 42;
// Flag bits of a data block.
constexpr uint8_t kSpanning = 0x01;
constexpr uint8_t kFree = 0x02;
// Constants.
constexpr int32_t kMasterMagicValue = 0x4462516D;
constexpr int32_t kDataMagicValue = 0x64427144;
constexpr uint32_t kVersionValue = 0x00010000;
}  // namespace blk

// Sum of the bytes, wrapping at 32 bits.
uint32_t calcChecksum(const unsigned char* data, int length);

class Block {
 public:
  enum BlockType : uint8_t {
    ShortMasterBlock = 0x25,
    ShortDataBlock = 0x26,
    ExtendedMasterBlock = 0x27,
    ExtendedDataBlock = 0x28,
  };
  enum CurrentOperation : uint8_t {
    NoOperation = 0,
    PushOperation = 1,
    PopOperation = 2,
    DescriptorOperation = 3,
    DropOperation = 4,
  };

  virtual ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  virtual unsigned char* getDataBuffer();
  // Copies `length` bytes to the start of the data area; false (nothing copied)
  // for a null source or a length beyond the area.
  virtual bool setDataBuffer(const void* source, int length);
  int dataOffSet() const;

  int64_t getInt64(int pos) const;
  void setInt64(int pos, int64_t v);
  uint64_t getUInt64(int pos) const;
  void setUInt64(int pos, uint64_t v);
  int32_t getInt32(int pos) const;
  void setInt32(int pos, int32_t v);
  uint32_t getUInt32(int pos) const;
  void setUInt32(int pos, uint32_t v);
  uint8_t getUInt8(int pos) const;
  void setUInt8(int pos, uint8_t v);
  bool getBool(uint8_t mask, int pos) const;
  void setBool(bool flag, uint8_t mask, int pos);

  int getID() const { return getInt32(blk::kId); }
  void setID(int id) { setInt32(blk::kId, id); }
  uint8_t getType() const { return getUInt8(blk::kType); }
  void setType(uint8_t t) { setUInt8(blk::kType, t); }

  int blockSize() const { return blockSize_; }
  const unsigned char* bytes() const { return buffer_.get(); }
  unsigned char* bytes() { return buffer_.get(); }

  // Reads block `id` from the descriptor; throws IOException
  // "Block %d read failed (fs.read)" when it cannot be read whole.
  void read(int id, int fd);
  // Writes the buffer at getID() x B; throws IOException
  // "Block %d write failed (fs.write)" on failure.
  void write(int fd);

  bool isExtended() const { return getType() == layout_.extendedType; }
  int dataSize() const { return dataSize_; }
  void updateDataSize();
  void setTypeAndSize(uint8_t type);

  // The fields of the extended layout, which both kinds of block carry at
  // their own offsets. On a short block the setters do nothing and the
  // getters return the fixed values (the magic, else 0).
  void setMagic();
  int32_t getMagic() const;
  void setChecksum();
  uint32_t getChecksum() const;
  uint32_t computeChecksum() const;
  void setVersion(uint32_t v);
  uint32_t getVersion() const;
  void setTime();
  int32_t getTime() const;
  void setAge(uint32_t v);
  uint32_t getAge() const;

 protected:
  // Where a kind of block keeps its data and the fields of its extended layout.
  struct Layout {
    uint8_t shortType, extendedType;
    int shortData, extendedData;
    int magic, checksum, version, time, age;
    int32_t magicValue;
  };
  // A zeroed block of the layout's short type.
  Block(int blockSize, const Layout& layout);

  // Sets an extended-layout field; nothing on a short block.
  void setExtendedUInt32(int pos, uint32_t v);
  // Reads one; 0 on a short block.
  uint32_t getExtendedUInt32(int pos) const;

  const Layout& layout_;
  int blockSize_;
  std::unique_ptr<unsigned char[]> buffer_;
  int dataSize_;
};

class MasterBlock : public Block {
 public:
  explicit MasterBlock(int blockSize);
  ~MasterBlock() override;

  int getHead() const { return getInt32(blk::kHead); }
  void setHead(int v) { setInt32(blk::kHead, v); }
  int getTail() const { return getInt32(blk::kTail); }
  void setTail(int v) { setInt32(blk::kTail, v); }
  int getFreeHead() const { return getInt32(blk::kFreeHead); }
  void setFreeHead(int v) { setInt32(blk::kFreeHead, v); }
  int getFreeTail() const { return getInt32(blk::kFreeTail); }
  void setFreeTail(int v) { setInt32(blk::kFreeTail, v); }
  uint8_t getCurrentOperation() const { return getUInt8(blk::kCurrentOperation); }
  void setCurrentOperation(uint8_t v) { setUInt8(blk::kCurrentOperation, v); }
  int getCount() const { return getInt32(blk::kCount); }
  void setCount(int v) { setInt32(blk::kCount, v); }
  uint64_t getSize() const { return getUInt64(blk::kSize); }
  void setSize(uint64_t v) { setUInt64(blk::kSize, v); }
  int getDataLength() const { return getInt32(blk::kDataLength); }
  void setDataLength(int v) { setInt32(blk::kDataLength, v); }

  // Extended layout only, as the fields of Block.
  void setBlockSize(int v);
  int getBlockSize() const;

 private:
  static const Layout kLayout;
};

class DataBlock : public Block {
 public:
  explicit DataBlock(int blockSize);
  ~DataBlock() override;

  int getNext() const { return getInt32(blk::kNext); }
  void setNext(int v) { setInt32(blk::kNext, v); }
  int getSize() const { return getInt32(blk::kSizeOrPrevious); }
  void setSize(int v) { setInt32(blk::kSizeOrPrevious, v); }
  int getPrevious() const { return getInt32(blk::kSizeOrPrevious); }
  void setPrevious(int v) { setInt32(blk::kSizeOrPrevious, v); }
  bool getSpanning() const { return getBool(blk::kSpanning, blk::kFlags); }
  void setSpanning(bool f) { setBool(f, blk::kSpanning, blk::kFlags); }
  bool getFree() const { return getBool(blk::kFree, blk::kFlags); }
  void setFree(bool f) { setBool(f, blk::kFree, blk::kFlags); }

  // Extended layout only, as the fields of Block.
  void setSpanSeq(int v);
  int getSpanSeq() const;

 private:
  static const Layout kLayout;
};

// Data-area capacity of a block of `blockSize` bytes with the given type byte.
int BlockDataSize(int blockSize, uint8_t type);

}  // namespace zolt

#endif
