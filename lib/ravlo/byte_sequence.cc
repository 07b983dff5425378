#include "ravlo/byte_sequence.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "big_endian.h"
#include "zolt/clock.h"

namespace brisca {

using ravlo::wire::BE;
using ravlo::wire::PutBE;
using ravlo::wire::ReadBE;

namespace {

const char* const kSequenceClass = "ByteSequenceModelerException";
constexpr unsigned long kGrowth = 50;
constexpr unsigned long kMaxLength = std::numeric_limits<unsigned long>::max();

[[noreturn]] void ThrowSequence(const char* text) {
  throw BriscaException(0, zolt::ExceptionText("%s", text).c_str(), __FILE__, __LINE__,
                        kSequenceClass, true);
}

[[noreturn]] void ThrowNoMemory(const char* text, int err) {
  throw zolt::BadAllocException(0, zolt::ExceptionTextErrno(err, "%s", text).c_str(),
                                __FILE__, __LINE__, "zolt::BadAllocException", true);
}

}  // namespace

BriscaException::BriscaException(int rc, const char* message, const char* file, int line,
                                 const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
BriscaException::~BriscaException() = default;

const zolt::Guid CONTROL_CHANNEL_GUID;

ByteSequenceModeler::ByteSequenceModeler(unsigned long capacity, unsigned long headerSize)
    : m_msgBuffer(nullptr),
      m_bufferLength(capacity),
      m_offset(headerSize),
      m_headerSize(headerSize),
      m_dataEnd(headerSize) {
  m_msgBuffer = static_cast<unsigned char*>(calloc(capacity ? capacity : 1, 1));
  if (m_msgBuffer == nullptr)
    ThrowNoMemory("ByteSequenceModeler ran out of memory during object constructing", errno);
}

ByteSequenceModeler::ByteSequenceModeler(const ByteSequenceModeler& other)
    : m_msgBuffer(nullptr),
      m_bufferLength(other.m_bufferLength),
      m_offset(other.m_offset),
      m_headerSize(other.m_headerSize),
      m_dataEnd(other.m_dataEnd) {
  if (other.m_msgBuffer == nullptr) return;
  m_msgBuffer = static_cast<unsigned char*>(calloc(m_bufferLength ? m_bufferLength : 1, 1));
  if (m_msgBuffer == nullptr)
    ThrowNoMemory("ByteSequenceModeler ran out of memory during copy constructing", errno);
  memcpy(m_msgBuffer, other.m_msgBuffer, m_bufferLength);
}

ByteSequenceModeler::~ByteSequenceModeler() { free(m_msgBuffer); }

void ByteSequenceModeler::cleanup() {
  free(m_msgBuffer);
  m_msgBuffer = nullptr;
  m_bufferLength = 0;
}

void ByteSequenceModeler::updateHeaders() {}

void ByteSequenceModeler::writeNBytes(const void* data, unsigned long n) {
  if (m_msgBuffer == nullptr) ThrowSequence("ByteSequenceModeler can't write to a released buffer");
  if (n != 0) {
    if (n > kMaxLength - m_offset) ThrowSequence("ByteSequenceModeler writeNBytes offset overflow");
    unsigned long growth = n > kGrowth ? n : kGrowth;
    if (growth > kMaxLength - m_bufferLength)
      ThrowSequence("ByteSequenceModeler writeNBytes buffer length overflow");
    if (m_offset + n > m_bufferLength) {
      void* grown = realloc(m_msgBuffer, m_bufferLength + growth);
      if (grown == nullptr)
        ThrowNoMemory("ByteSequenceModeler ran out of memory while expanding for write", errno);
      m_msgBuffer = static_cast<unsigned char*>(grown);
      m_bufferLength += growth;
    }
    memcpy(m_msgBuffer + m_offset, data, n);
    m_offset += n;
    if (m_offset > m_dataEnd) m_dataEnd = m_offset;
  }
  updateHeaders();
}

void ByteSequenceModeler::failRead(const char* text) {
  cleanup();
  ThrowSequence(text);
}

void ByteSequenceModeler::readNBytes(void* out, unsigned long n) {
  if (n == 0) failRead("ByteSequenceModeler can't read 0 bytes");
  if (n > kMaxLength - m_offset) failRead("ByteSequenceModeler readNBytes offset overflow");
  if (m_msgBuffer == nullptr || m_offset + n > m_dataEnd || m_offset + n > m_bufferLength)
    failRead("ByteSequenceModeler can't read beyond end of buffer");
  memcpy(out, m_msgBuffer + m_offset, n);
  m_offset += n;
}

unsigned long ByteSequenceModeler::remaining() const {
  if (m_msgBuffer == nullptr || m_offset >= m_dataEnd) return 0;
  return m_dataEnd - m_offset;
}

void ByteSequenceModeler::place(const std::string& data, unsigned long at) {
  if (!data.empty()) memcpy(m_msgBuffer + at, data.data(), data.size());
  if (at + data.size() > m_dataEnd) m_dataEnd = at + data.size();
}

void ByteSequenceModeler::writeBytes(const std::string& b) { writeNBytes(b.data(), b.size()); }

void ByteSequenceModeler::writeGuid(const zolt::Guid& g) {
  unsigned char b[zolt::xGUID_SIZE];
  g.getMSValue(b);
  writeNBytes(b, sizeof b);
}

void ByteSequenceModeler::writeTimestamp(const timeval& tv) {
  writeBytes(ravlo::wire::TimestampBE(tv));
}

void ByteSequenceModeler::writeTimestamp() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    tv.tv_sec = zolt::Now();
    tv.tv_usec = 0;
  }
  writeTimestamp(tv);
}

void ByteSequenceModeler::writeString(const std::string& s) { writeBlob(s.data(), s.size()); }

void ByteSequenceModeler::writeBlob(const char* data, unsigned long length) {
  writeUInt32(static_cast<unsigned int>(length));
  writeNBytes(data, length);
}

zolt::Guid ByteSequenceModeler::readGuid() {
  unsigned char b[zolt::xGUID_SIZE];
  readNBytes(b, sizeof b);
  zolt::Guid g;
  g.fromMSValue(b);
  return g;
}

std::string ByteSequenceModeler::readString() {
  unsigned int length = readUInt32();
  if (length == 0) return std::string();
  // The length is checked before anything is allocated for it.
  if (length > remaining()) failRead("ByteSequenceModeler can't read beyond end of buffer");
  std::string s(length, '\0');
  readNBytes(&s[0], length);
  return s;
}

std::string ByteSequenceModeler::getData() const {
  if (m_msgBuffer == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(m_msgBuffer), m_offset);
}

std::string ByteSequenceModeler::getTailData() const {
  if (m_msgBuffer == nullptr || m_offset <= m_headerSize) return std::string();
  return std::string(reinterpret_cast<const char*>(m_msgBuffer) + m_headerSize,
                     m_offset - m_headerSize);
}

void ByteSequenceModeler::rewindTailData() { m_offset = m_headerSize; }

void ByteSequenceModeler::Dump() const {
  printf("\nByteSequence Dump:\n");
  printf("  m_msgBuffer: %p\n", static_cast<const void*>(m_msgBuffer));
  printf("  m_bufferLength: %ld\n", static_cast<long>(m_bufferLength));
  printf("  m_offset: %d\n", static_cast<int>(m_offset));
  printf("  m_headerSize: %d\n", static_cast<int>(m_headerSize));
  printf("Contents:\n");
  for (unsigned long i = 0; m_msgBuffer != nullptr && i < m_bufferLength; ++i) {
    if (i != 0 && i % 16 == 0) printf("\n");
    if (i % 4 == 0) printf("\t");
    printf("%02x ", m_msgBuffer[i]);
  }
  printf("\n");
}

Packet::Packet() : ByteSequenceModeler(PACKET_HEADER_SIZE + PACKET_SPARE, PACKET_HEADER_SIZE) {}

namespace {

unsigned long PacketCapacity(const std::string& data) {
  if (data.size() > kMaxLength - (PACKET_HEADER_SIZE + PACKET_SPARE))
    ThrowSequence("ByteSequenceModeler initial buffer length overflow");
  return data.size() + PACKET_HEADER_SIZE + PACKET_SPARE;
}

}  // namespace

Packet::Packet(const std::string& data, bool withHeader, bool advance)
    : ByteSequenceModeler(PacketCapacity(data), PACKET_HEADER_SIZE) {
  unsigned long at = withHeader ? 0 : PACKET_HEADER_SIZE;
  // A received packet's data ends with what arrived, even inside the header.
  if (withHeader) m_dataEnd = 0;
  place(data, at);
  if (advance) {
    setPosition(at + data.size());
    updateHeaders();
  }
}

Packet::~Packet() = default;

void Packet::setFlags(unsigned char flags) {
  if (m_msgBuffer != nullptr) m_msgBuffer[4] = flags;
}

unsigned char Packet::getFlags() const { return m_msgBuffer != nullptr ? m_msgBuffer[4] : 0; }

void Packet::setChannel(const zolt::Guid& channel) {
  if (m_msgBuffer != nullptr) channel.getMSValue(m_msgBuffer + 5);
}

zolt::Guid Packet::getChannel() const {
  zolt::Guid g;
  if (m_msgBuffer != nullptr) g.fromMSValue(m_msgBuffer + 5);
  return g;
}

void Packet::updateHeaders() {
  if (m_msgBuffer == nullptr || m_offset < 4) return;
  PutBE(m_msgBuffer, static_cast<uint32_t>(m_offset - 4));
}

}  // namespace brisca

namespace ravlo {

namespace {
constexpr unsigned long kEventSpare = 50;

unsigned long EventCapacity(const std::string& data) {
  if (data.size() > brisca::kMaxLength - kEventSpare)
    brisca::ThrowSequence("ByteSequenceModeler initial buffer length overflow");
  return data.size() + kEventSpare;
}
}  // namespace

ATMessage::ATMessage() : ByteSequenceModeler(kEventSpare, 0) {}

ATMessage::ATMessage(const std::string& data, bool atStart)
    : ByteSequenceModeler(EventCapacity(data), 0) {
  place(data, 0);
  if (!atStart) setPosition(data.size());
}

ATMessage::~ATMessage() = default;

}  // namespace ravlo
