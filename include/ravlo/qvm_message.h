// Collector messages: the unit of the session channel and the audit spool's
// record format.
//
// Serialized form (integers big-endian):
//   offset 0   u16  type (RequestType in a request, RESPONSE_* in a reply)
//   offset 2   u64  sequence number
//   offset 10  u16  flags: 0x0001 acknowledgement required
//   offset 12       items, one after another, without tags or gaps
//
// Item wire forms: byte 1; short 2; int32 4; int64 8; GUID 16 in the order
// zolt::Guid stores them (not swapped, unlike the packet layer); timestamp u32
// seconds (low 32 bits), u32 microseconds; string, blob u32 length + bytes.
// A reader knows the items' order from the type.
//
// A message is open (items may be added) until it is serialized, deserialized
// or copy-constructed; from then on it holds bytes that can be read and
// re-serialized with a new header, and no item can be added.
#ifndef OSTREL_RAVLO_QVM_MESSAGE_H
#define OSTREL_RAVLO_QVM_MESSAGE_H

#include <sys/time.h>

#include <list>
#include <string>

#include "ravlo/big_endian_items.h"
#include "ravlo/qvm_exception.h"
#include "zolt/guid.h"

namespace ravlo {

enum RequestType : unsigned short {
  RequestConnection = 0,
  RequestACK = 1,
  StartTermSession = 2,
  EndTermSession = 3,
  TermData = 4,
  WinSize = 5,
  RequestCollectorInfo = 6,
  ActiveSessionList = 7,
  MetaMessage = 8,
  ContinueTermSession = 9,
};

// Reply types: an acknowledgement (body: int64 sequence number of the request)
// and an exception reply (body: u64 skipped, u32 code, a text for codes 0, 3, 4).
constexpr unsigned short RESPONSE_ACK = 0x8001;
constexpr unsigned short RESPONSE_EXCEPTION = 0xFFFF;

// Codes of an exception reply.
constexpr unsigned int COLLECTOR_FATAL_ERROR = 0;
constexpr unsigned int COLLECTOR_TOO_BUSY = 2;
constexpr unsigned int COLLECTOR_SQL_ERROR = 3;
constexpr unsigned int COLLECTOR_SESSION_PACKET_ERROR = 4;

constexpr unsigned long QVM_HEADER_SIZE = 12;
constexpr unsigned short QVM_FLAG_ACK_REQUIRED = 0x0001;

class QVMMessage : public wire::BigEndianItems<QVMMessage> {
 public:
  // Item codes; internal, they never travel.
  enum dataType {
    BYTE = 0,
    SHORT = 1,
    USHORT = 2,
    INT32 = 3,
    UINT32 = 4,
    INT64 = 5,
    UINT64 = 6,
    GUID = 7,
    TIMESTAMP = 8,
    STRING = 9,
    BLOB = 10,
  };
  // A pending item: integers in wire order, a timestamp as the timeval itself.
  struct dataItem {
    dataType type;
    unsigned long length;
    std::string value;
  };

  QVMMessage();
  // Copies the header fields, read position and bytes, not the pending items.
  QVMMessage(const QVMMessage& other);
  QVMMessage& operator=(const QVMMessage& other);
  void copy(const QVMMessage& other);
  virtual ~QVMMessage();

  // The integer items (writeByte .. writeUInt64, readByte .. readUInt64),
  // readTimestamp and readBlob come from BigEndianItems.
  void writeGUID(const zolt::Guid& g);
  void writeTimestamp(const timeval& tv);
  void writeTimestamp();
  void writeString(const std::string& s);
  void writeBlob(const char* data, unsigned long length);

  zolt::Guid readGUID();
  std::string readString();

  // The serialized bytes; an already serialized message gets its current
  // header written over the first 12 bytes.
  std::string serialize();
  // Replaces the message by the parsed bytes; empty input changes nothing.
  // Refuses input without a body (12 bytes or fewer).
  void deserialize(const std::string& bytes);

  unsigned long getSequenceNumber() const { return m_sequenceNumber; }
  void setSequenceNumber(unsigned long seq) { m_sequenceNumber = seq; }
  bool getAckRequired() const { return m_ackRequired; }
  void setAckRequired(bool ack) { m_ackRequired = ack; }
  // Bytes exist and all of them were read.
  bool isEnd() const;
  // Bytes left to read.
  unsigned long remaining() const;
  void Dump() const;
  // Copies n bytes out at the read position; fails past the end.
  void readNBytes(void* out, unsigned long n);

 protected:
  void addDataItem(dataType type, unsigned long length, const void* value);

 private:
  friend class wire::BigEndianItems<QVMMessage>;
  void putInteger(IntegerKind kind, const std::string& bytes);

 protected:

  unsigned short m_type;
  unsigned long m_sequenceNumber;
  bool m_ackRequired;
  std::string m_msgBuffer;
  bool m_hasBuffer;
  unsigned long m_offset;
  bool m_serialized;
  std::list<dataItem> m_dataList;
  unsigned long m_dataListSize;
};

class QVMRequestMessage : public QVMMessage {
 public:
  QVMRequestMessage();
  explicit QVMRequestMessage(RequestType type);
  QVMRequestMessage(RequestType type, unsigned long seq);
  // Deserializes the bytes.
  explicit QVMRequestMessage(const std::string& bytes);
  QVMRequestMessage(const QVMRequestMessage& other);
  QVMRequestMessage& operator=(const QVMRequestMessage& other) = default;
  ~QVMRequestMessage() override;

  void setType(RequestType type) { m_type = type; }
  RequestType getType() const { return static_cast<RequestType>(m_type); }
};

class QVMResponseMessage : public QVMMessage {
 public:
  QVMResponseMessage();
  QVMResponseMessage(const QVMResponseMessage& other);
  QVMResponseMessage& operator=(const QVMResponseMessage& other) = default;
  ~QVMResponseMessage() override;

  unsigned short getType() const { return m_type; }
};

// One line per 16 bytes: "0x%04x: ", hex bytes, "  |  ", printable characters.
void valueToHexToStdout(const void* data, unsigned long length);

}  // namespace ravlo

#endif
