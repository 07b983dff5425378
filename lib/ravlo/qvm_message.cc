#include "ravlo/qvm_message.h"

#include <errno.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "big_endian.h"
#include "zolt/clock.h"

namespace ravlo {

using wire::BE;
using wire::ReadBE;

namespace {

// Wire size of an item's value (without the length prefix of strings).
unsigned long WireSize(const QVMMessage::dataItem& item) {
  return item.type == QVMMessage::TIMESTAMP ? 8 : item.length;
}

}  // namespace

QVMMessage::QVMMessage()
    : m_type(0),
      m_sequenceNumber(0),
      m_ackRequired(false),
      m_hasBuffer(false),
      m_offset(0),
      m_serialized(false),
      m_dataListSize(0) {}

QVMMessage::QVMMessage(const QVMMessage& other) : QVMMessage() {
  copy(other);
  m_serialized = true;
}

QVMMessage& QVMMessage::operator=(const QVMMessage& other) {
  copy(other);
  return *this;
}

void QVMMessage::copy(const QVMMessage& other) {
  if (this == &other) return;
  try {
    m_msgBuffer = other.m_msgBuffer;
  } catch (const std::bad_alloc&) {
    throw zolt::SystemException(0, "Cannot allocate memory when creating QVM message.", __FILE__,
                                __LINE__, "zolt::SystemException", true);
  }
  m_type = other.m_type;
  m_sequenceNumber = other.m_sequenceNumber;
  m_ackRequired = other.m_ackRequired;
  m_offset = other.m_offset;
  m_hasBuffer = other.m_hasBuffer;
}

QVMMessage::~QVMMessage() = default;

void QVMMessage::addDataItem(dataType type, unsigned long length, const void* value) {
  if (m_serialized) QVM_THROW(QVMException, "Cannot write to a message that has been (de)serialized!");
  dataItem item{type, length, std::string(static_cast<const char*>(value), length)};
  m_dataListSize += WireSize(item);
  m_dataList.push_back(std::move(item));
}

void QVMMessage::putInteger(IntegerKind kind, const std::string& bytes) {
  static const dataType kTypes[] = {BYTE, SHORT, USHORT, INT32, UINT32, INT64, UINT64};
  addDataItem(kTypes[kind], bytes.size(), bytes.data());
}
void QVMMessage::writeGUID(const zolt::Guid& g) { addDataItem(GUID, zolt::xGUID_SIZE, g.value()); }
void QVMMessage::writeTimestamp(const timeval& tv) { addDataItem(TIMESTAMP, sizeof tv, &tv); }

void QVMMessage::writeTimestamp() {
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    tv.tv_sec = zolt::Now();
    tv.tv_usec = 0;
  }
  writeTimestamp(tv);
}

void QVMMessage::writeString(const std::string& s) { addDataItem(STRING, s.size(), s.data()); }
void QVMMessage::writeBlob(const char* data, unsigned long length) {
  addDataItem(BLOB, length, data);
}

void QVMMessage::readNBytes(void* out, unsigned long n) {
  if (!m_hasBuffer || m_offset > m_msgBuffer.size() || n > m_msgBuffer.size() - m_offset)
    QVM_THROW(QVMException, "readNBytes: can't read %d bytes from buffer at offset: %d",
              static_cast<int>(n), static_cast<int>(m_offset));
  memcpy(out, m_msgBuffer.data() + m_offset, n);
  m_offset += n;
}

zolt::Guid QVMMessage::readGUID() {
  unsigned char b[zolt::xGUID_SIZE];
  readNBytes(b, sizeof b);
  return zolt::Guid(b);
}

std::string QVMMessage::readString() {
  unsigned int length = readUInt32();
  if (length == 0) return std::string();
  // The length is checked before anything is allocated for it.
  if (length > remaining())
    QVM_THROW(QVMException, "readNBytes: can't read %d bytes from buffer at offset: %d",
              static_cast<int>(length), static_cast<int>(m_offset));
  std::string s(length, '\0');
  readNBytes(&s[0], length);
  return s;
}

bool QVMMessage::isEnd() const { return m_hasBuffer && m_offset >= m_msgBuffer.size(); }

unsigned long QVMMessage::remaining() const {
  if (!m_hasBuffer || m_offset >= m_msgBuffer.size()) return 0;
  return m_msgBuffer.size() - m_offset;
}

std::string QVMMessage::serialize() {
  std::string header = BE(m_type) + BE(static_cast<uint64_t>(m_sequenceNumber)) +
                       BE(static_cast<uint16_t>(m_ackRequired ? QVM_FLAG_ACK_REQUIRED : 0));
  if (m_serialized) {
    if (!m_hasBuffer) return std::string();
    m_msgBuffer.replace(0, QVM_HEADER_SIZE, header);
    return m_msgBuffer;
  }
  unsigned long size = QVM_HEADER_SIZE + m_dataListSize;
  for (const dataItem& item : m_dataList)
    if (item.type == STRING || item.type == BLOB) size += 4;
  std::string out;
  try {
    out.reserve(size);
  } catch (const std::bad_alloc&) {
    QVM_THROW(QVMException, "Unable to allocate message buffer for serialization: %s",
              strerror(ENOMEM));
  }
  out += header;
  while (!m_dataList.empty()) {
    const dataItem& item = m_dataList.front();
    if (item.type == TIMESTAMP) {
      timeval tv;
      memcpy(&tv, item.value.data(), sizeof tv);
      out += wire::TimestampBE(tv);
    } else {
      if (item.type == STRING || item.type == BLOB) out += BE(static_cast<uint32_t>(item.length));
      out += item.value;
    }
    m_dataList.pop_front();
  }
  m_dataListSize = 0;
  m_msgBuffer.swap(out);
  m_hasBuffer = true;
  m_offset = 0;
  m_serialized = true;
  return m_msgBuffer;
}

void QVMMessage::deserialize(const std::string& bytes) {
  if (bytes.empty()) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned short type = 0;
  unsigned long seq = 0;
  unsigned short flags = 0;
  // A header cut short reads as far as it goes; it is refused like an empty body.
  unsigned char header[QVM_HEADER_SIZE] = {0};
  memcpy(header, p, bytes.size() < QVM_HEADER_SIZE ? bytes.size() : QVM_HEADER_SIZE);
  type = wire::GetBE<unsigned short>(header);
  seq = wire::GetBE<uint64_t>(header + 2);
  flags = wire::GetBE<unsigned short>(header + 10);
  if (bytes.size() <= QVM_HEADER_SIZE)
    QVM_THROW(QVMException, "QVMMessage body is zero size. (Type=%u, Seq=%llu, flag=%u): %s",
              static_cast<unsigned>(type), static_cast<unsigned long long>(seq),
              static_cast<unsigned>(flags), strerror(EINVAL));
  m_dataList.clear();
  m_dataListSize = 0;
  try {
    m_msgBuffer = bytes;
  } catch (const std::bad_alloc&) {
    QVM_THROW(QVMException, "Unable to allocate message buffer and deserialize: %s",
              strerror(ENOMEM));
  }
  m_hasBuffer = true;
  m_type = type;
  m_sequenceNumber = seq;
  m_ackRequired = (flags & QVM_FLAG_ACK_REQUIRED) != 0;
  m_offset = QVM_HEADER_SIZE;
  m_serialized = true;
}

void valueToHexToStdout(const void* data, unsigned long length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (unsigned long line = 0; line < length; line += 16) {
    if (printf("0x%04x: ", static_cast<unsigned>(line)) < 0) return;
    for (unsigned long i = line; i < line + 16; ++i) {
      if (i < length) {
        if (printf("%02x ", p[i]) < 0) return;
      } else if (printf("   ") < 0) {
        return;
      }
    }
    if (printf("  |  ") < 0) return;
    for (unsigned long i = line; i < line + 16 && i < length; ++i)
      if (putchar(isprint(p[i]) ? p[i] : '.') == EOF) return;
    if (putchar('\n') == EOF) return;
  }
}

void QVMMessage::Dump() const {
  printf("Message Dump\n===============\n");
  std::string type = BE(m_type);
  printf("m_type: %u Hex: \n", static_cast<unsigned>(m_type));
  valueToHexToStdout(type.data(), type.size());
  std::string seq = BE(static_cast<uint64_t>(m_sequenceNumber));
  printf("m_sequenceNumber: %lu Hex: \n", m_sequenceNumber);
  valueToHexToStdout(seq.data(), seq.size());
  printf("m_ackRequired: %s\n", m_ackRequired ? "True" : "False");
  printf("m_offset: %lu\n", m_offset);
  printf("data list size (bytes): %lu\n", m_dataListSize);
  for (const dataItem& item : m_dataList)
    if (item.length != 0)
      printf("Type: %d Size: %lu\n", static_cast<int>(item.type), item.length);
  if (m_hasBuffer) {
    printf("m_msgBuffer (%zu bytes): \n", m_msgBuffer.size());
    valueToHexToStdout(m_msgBuffer.data(), m_msgBuffer.size());
  }
}

QVMRequestMessage::QVMRequestMessage() = default;
QVMRequestMessage::QVMRequestMessage(RequestType type) { m_type = type; }
QVMRequestMessage::QVMRequestMessage(RequestType type, unsigned long seq) {
  m_type = type;
  m_sequenceNumber = seq;
}
QVMRequestMessage::QVMRequestMessage(const std::string& bytes) { deserialize(bytes); }
QVMRequestMessage::QVMRequestMessage(const QVMRequestMessage& other) : QVMMessage(other) {}
QVMRequestMessage::~QVMRequestMessage() = default;

QVMResponseMessage::QVMResponseMessage() = default;
QVMResponseMessage::QVMResponseMessage(const QVMResponseMessage& other) : QVMMessage(other) {}
QVMResponseMessage::~QVMResponseMessage() = default;

}  // namespace ravlo
