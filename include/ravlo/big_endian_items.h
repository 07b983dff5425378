// The integer items that both framings of the collector protocol carry (the
// byte sequences of the packet layer and the collector messages): written and
// read in one way, most significant byte first.
//
// `Derived` stores the bytes of an integer item with putInteger(kind, bytes)
// and hands out bytes read with its bounds-checked readNBytes(out, n), which
// fails instead of reading past the data; readBlob reads what readString does.
#ifndef OSTREL_RAVLO_BIG_ENDIAN_ITEMS_H
#define OSTREL_RAVLO_BIG_ENDIAN_ITEMS_H

#include <stdint.h>
#include <sys/time.h>

#include <string>

#include "lib/ravlo/big_endian.h"

namespace ravlo {
namespace wire {

template <class Derived>
class BigEndianItems {
 public:
  enum IntegerKind { kByte, kShort, kUShort, kInt32, kUInt32, kInt64, kUInt64 };

  void writeByte(unsigned char v) { put(kByte, v); }
  void writeShort(short v) { put(kShort, static_cast<uint16_t>(v)); }
  void writeUShort(unsigned short v) { put(kUShort, static_cast<uint16_t>(v)); }
  void writeInt32(int v) { put(kInt32, static_cast<uint32_t>(v)); }
  void writeUInt32(unsigned int v) { put(kUInt32, static_cast<uint32_t>(v)); }
  void writeInt64(long v) { put(kInt64, static_cast<uint64_t>(v)); }
  void writeUInt64(unsigned long v) { put(kUInt64, static_cast<uint64_t>(v)); }

  unsigned char readByte() { return ReadBE<unsigned char>(self()); }
  short readShort() { return static_cast<short>(readUShort()); }
  unsigned short readUShort() { return ReadBE<uint16_t>(self()); }
  int readInt32() { return static_cast<int>(readUInt32()); }
  unsigned int readUInt32() { return ReadBE<uint32_t>(self()); }
  long readInt64() { return static_cast<long>(readUInt64()); }
  unsigned long readUInt64() { return ReadBE<uint64_t>(self()); }
  // u32 seconds (low 32 bits), u32 microseconds.
  timeval readTimestamp() { return ReadTimestampBE(self()); }
  std::string readBlob() { return self().readString(); }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  template <typename T>
  void put(IntegerKind kind, T v) {
    self().putInteger(kind, BE(v));
  }
};

}  // namespace wire
}  // namespace ravlo

#endif
