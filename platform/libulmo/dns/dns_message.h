// DNS messages (RFC 1035) with the four sections of an update (RFC 2136).
//
// Wire layout, big-endian:
//   header      id(2) flags(2) qdcount(2) ancount(2) nscount(2) arcount(2)
//               flags: QR(0x8000) opcode(<<11) AA TC RD(0x0100) RA Z RCODE(4)
//   question    name type(2) class(2)                  (the zone of an update)
//   record      name type(2) class(2) ttl(4) rdlength(2) rdata
// The answer section is an update's prerequisites, the authority section its
// updates. Names are written uncompressed and read with GetDnsName, which
// follows compression pointers into the whole message.
//
// Parsing checks every count and length against the received bytes: a
// message that does not hold what its header announces fails whole with
// torvic::NetBufException code 3.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_DNS_MESSAGE_H
#define OSTREL_PLATFORM_LIBULMO_DNS_DNS_MESSAGE_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/libulmo/dns/net_buf.h"

namespace torvic {

typedef uint32_t DnsType;
typedef uint32_t DnsClass;

// One resource record (or a question: no ttl, no data).
class DnsRecord {
 public:
  DnsRecord();
  DnsRecord(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl);
  virtual ~DnsRecord();

  std::string name;
  DnsType type = 0;
  DnsClass klass = 0;
  uint32_t ttl = 0;
  // The record data in network order, cursor at its start.
  NetBuf data;
};

typedef std::shared_ptr<DnsRecord> DnsRecordPtr;
typedef std::list<DnsRecordPtr> DnsRecordList;

// An IPv4 address in network order.
class NetAddr {
 public:
  NetAddr() = default;
  explicit NetAddr(uint32_t networkOrder) : addr_(networkOrder) {}
  uint32_t get() const { return addr_; }
  // Dotted decimal.
  std::string toString() const;

 private:
  uint32_t addr_ = 0;
};

// The name at `data`'s cursor, in dotted text without a final dot ("" for
// the root), the cursor left after it. A compression pointer refers to an
// offset of `message` (when null, of `data` itself). At most 127 pointers
// and 255 bytes of name; more, a pointer outside the message or a label of
// the reserved kinds throw NetBufException code 3. `flags` is reserved (0).
std::string GetDnsName(NetBuf& data, const NetBuf* message, int flags);

class DnsMessage {
 public:
  // Opcodes and the lookup flag of init.
  enum : int { OPCODE_QUERY = 0, OPCODE_UPDATE = 5 };
  enum : int { RECURSION_DESIRED = 16 };

  DnsMessage();
  // Parses a received message (the buffer is shared, not copied).
  explicit DnsMessage(const std::shared_ptr<NetBuf>& raw);
  virtual ~DnsMessage();

  // A new request: a fresh random ID, the opcode, RECURSION_DESIRED or 0;
  // every section empty.
  void init(int opcode, int flags);
  void addQuery(const std::string& name, DnsType type, DnsClass klass);
  // The message as it stands, encoded.
  std::shared_ptr<NetBuf> getRequest() const;

  uint16_t getId() const { return id_; }
  void setId(uint16_t id) { id_ = id; }
  int getOpcode() const { return (flags_ >> 11) & 0xf; }
  int getRCode() const { return flags_ & 0xf; }
  bool isResponse() const { return (flags_ & 0x8000) != 0; }
  bool isTruncated() const { return (flags_ & 0x0200) != 0; }
  uint16_t getFlags() const { return flags_; }

  DnsRecordList& getQueries() { return queries_; }
  DnsRecordList& getAnswers() { return answers_; }
  DnsRecordList& getAuthorities() { return authorities_; }
  DnsRecordList& getAdditionals() { return additionals_; }
  const DnsRecordList& getQueries() const { return queries_; }
  const DnsRecordList& getAnswers() const { return answers_; }
  const DnsRecordList& getAuthorities() const { return authorities_; }
  const DnsRecordList& getAdditionals() const { return additionals_; }

  // The received bytes (null for a message built here).
  const std::shared_ptr<NetBuf>& getMessageBuffer() const { return raw_; }
  // Bytes of the received message before its final TSIG record (the whole
  // message when it has none).
  size_t getLengthBeforeTSig() const { return lengthBeforeTSig_; }

  // An address record's owner name and address; false for any other record.
  static bool toHostRecord(const DnsRecord& record, std::string& host, NetAddr& addr);

 protected:
  uint16_t id_ = 0;
  uint16_t flags_ = 0;
  DnsRecordList queries_, answers_, authorities_, additionals_;
  std::shared_ptr<NetBuf> raw_;
  size_t lengthBeforeTSig_ = 0;
};

typedef std::shared_ptr<DnsMessage> DnsMessagePtr;

}  // namespace torvic

#endif
