// The lowest layer of the collector protocol: a growable byte buffer with
// typed big-endian items, and the two framings on it.
//
// Items (widths in bytes, integers most significant byte first):
//   byte 1; short 2; int32 4; int64 8;
//   GUID 16 in the directory's byte order (stored bytes 3,2,1,0,5,4,7,6,8..15);
//   timestamp 8: u32 seconds (low 32 bits), u32 microseconds;
//   string, blob: u32 length, then the bytes.
//
// A packet on the wire:
//   offset 0  u32  length of what follows (flags, channel, body)
//   offset 4  u8   flags (PACKET_REPLY_REQUESTED, PACKET_ERROR)
//   offset 5  16   channel GUID, directory's byte order
//   offset 21      body
//
// Writes append at the position; reads consume from it. Reads stop at the end
// of the data (what was written or received), never at the capacity, so a
// short packet fails instead of reading zeros. A failed read releases the
// buffer; a sequence without a buffer refuses every read and write.
#ifndef OSTREL_RAVLO_BYTE_SEQUENCE_H
#define OSTREL_RAVLO_BYTE_SEQUENCE_H

#include <sys/time.h>

#include <string>

#include "ravlo/big_endian_items.h"
#include "zolt/error_util.h"
#include "zolt/guid.h"

namespace brisca {

// Errors of the byte-sequence layer (class-name text "ByteSequenceModelerException").
class BriscaException : public zolt::Base_Exception {
 public:
  BriscaException(int rc, const char* message, const char* file, int line,
                  const char* className, bool log);
  ~BriscaException() override;
};

class ByteSequenceModeler : public ravlo::wire::BigEndianItems<ByteSequenceModeler> {
 public:
  // A zero-filled buffer of `capacity` bytes; the position starts after the
  // reserved header.
  ByteSequenceModeler(unsigned long capacity, unsigned long headerSize);
  ByteSequenceModeler(const ByteSequenceModeler& other);
  ByteSequenceModeler& operator=(const ByteSequenceModeler&) = delete;
  virtual ~ByteSequenceModeler();

  // The integer items (writeByte .. writeUInt64, readByte .. readUInt64),
  // readTimestamp and readBlob come from BigEndianItems.
  void writeGuid(const zolt::Guid& g);
  void writeTimestamp(const timeval& tv);
  // The current time of day.
  void writeTimestamp();
  void writeString(const std::string& s);
  void writeBlob(const char* data, unsigned long length);

  zolt::Guid readGuid();
  std::string readString();

  // REQUIRES: a buffer (refused otherwise). Grows by at least 50 bytes.
  void writeNBytes(const void* data, unsigned long n);
  // Fails for n == 0 and past the end of the data.
  void readNBytes(void* out, unsigned long n);

  // Bytes 0 .. position.
  std::string getData() const;
  // Bytes header .. position.
  std::string getTailData() const;
  void rewindTailData();
  // Bytes left to read before the end of the data.
  unsigned long remaining() const;
  void cleanup();
  virtual void updateHeaders();
  // The state and every byte of the capacity, on standard output.
  void Dump() const;

  unsigned long capacity() const { return m_bufferLength; }
  unsigned long position() const { return m_offset; }
  bool hasBuffer() const { return m_msgBuffer != nullptr; }

 protected:
  // Copies `data` to `at` within the buffer and marks it as data.
  // REQUIRES: at + data.size() <= capacity.
  void place(const std::string& data, unsigned long at);
  void setPosition(unsigned long pos) { m_offset = pos; }

  unsigned char* m_msgBuffer;
  unsigned long m_bufferLength;
  unsigned long m_offset;
  unsigned long m_headerSize;
  // End of the readable data: the furthest byte written or received.
  unsigned long m_dataEnd;

 private:
  friend class ravlo::wire::BigEndianItems<ByteSequenceModeler>;
  void putInteger(IntegerKind, const std::string& bytes) { writeBytes(bytes); }
  [[noreturn]] void failRead(const char* text);
  void writeBytes(const std::string& b);
};

constexpr unsigned long PACKET_HEADER_SIZE = 21;
constexpr unsigned long PACKET_SPARE = 50;
constexpr unsigned char PACKET_REPLY_REQUESTED = 0x01;
constexpr unsigned char PACKET_ERROR = 0x04;

// Error ids of an error packet's body.
constexpr int PACKET_ERROR_COLLECTOR = 1;
constexpr int PACKET_ERROR_CHANNEL_REFUSED = 2;
constexpr int PACKET_ERROR_SESSION = 4;

// The control channel: the null GUID.
extern const zolt::Guid CONTROL_CHANNEL_GUID;

class Packet : public ByteSequenceModeler {
 public:
  // An empty packet: 21 zero header bytes.
  Packet();
  // `withHeader`: the bytes are a whole received packet (copied to offset 0),
  // else a body (copied to offset 21). `advance`: the position moves past the
  // bytes and the length field is set. Received packets: (true, false).
  Packet(const std::string& data, bool withHeader, bool advance);
  ~Packet() override;

  void setFlags(unsigned char flags);
  unsigned char getFlags() const;
  void setChannel(const zolt::Guid& channel);
  zolt::Guid getChannel() const;
  // The length field: position - 4.
  void updateHeaders() override;
};

}  // namespace brisca

namespace ravlo {

// One serialized audit-trail event, without a header.
class ATMessage : public brisca::ByteSequenceModeler {
 public:
  ATMessage();
  // `atStart`: the position stays at 0 (for reading); else it moves past the
  // bytes (for sending).
  ATMessage(const std::string& data, bool atStart);
  ~ATMessage() override;
};

}  // namespace ravlo

#endif
