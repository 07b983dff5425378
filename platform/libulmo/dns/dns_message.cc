#include "platform/libulmo/dns/dns_message.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstring>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr int kMaxPointers = 127;
constexpr size_t kMaxName = 255;
constexpr DnsType kTypeTSig = 250;

uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    TORVIC_THROW(torvic::SystemException, errno, "no random bytes for a DNS message ID");
  }
  return id;
}

// Reads one section of `count` records from `raw` into `out`.
void ReadRecords(NetBuf& raw, unsigned count, bool question, DnsRecordList& out, size_t* lastStart) {
  for (unsigned i = 0; i < count; ++i) {
    const size_t start = raw.getCursor();
    auto r = std::make_shared<DnsRecord>();
    r->name = GetDnsName(raw, &raw, 0);
    r->type = raw.getUint16();
    r->klass = raw.getUint16();
    if (!question) {
      r->ttl = raw.getUint32();
      const uint16_t length = raw.getUint16();
      r->data.putBytes(raw.getBytes(length).data(), length);
      r->data.rewind();
    }
    if (lastStart) *lastStart = start;
    out.push_back(r);
  }
}

void WriteRecords(NetBuf& out, const DnsRecordList& records, bool question) {
  for (const DnsRecordPtr& r : records) {
    out.putDnsName(r->name);
    out.putUint16(static_cast<uint16_t>(r->type));
    out.putUint16(static_cast<uint16_t>(r->klass));
    if (question) continue;
    out.putUint32(r->ttl);
    if (r->data.getSize() > 0xffff) TORVIC_THROW(torvic::NetBufException, 3, "record data too long");
    out.putUint16(static_cast<uint16_t>(r->data.getSize()));
    out.putBytes(r->data.getBuf(), r->data.getSize());
  }
}

}  // namespace

DnsRecord::DnsRecord() { data.setByteOrder(NetBuf::NETWORK_ORDER); }

DnsRecord::DnsRecord(const std::string& n, DnsType t, DnsClass c, uint32_t l)
    : name(n), type(t), klass(c), ttl(l) {
  data.setByteOrder(NetBuf::NETWORK_ORDER);
}

DnsRecord::~DnsRecord() = default;

std::string NetAddr::toString() const {
  in_addr a;
  a.s_addr = addr_;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

std::string GetDnsName(NetBuf& data, const NetBuf* message, int /*flags*/) {
  // Labels are read from `data` up to the first pointer, then from the
  // message's bytes at each pointer's target.
  const NetBuf& base = message ? *message : data;
  const unsigned char* bytes = base.getBuf();
  const size_t size = base.getSize();
  bool inData = true;
  size_t at = 0;  // offset in the message once a pointer was followed
  auto next = [&]() -> uint8_t {
    if (inData) return data.getUint8();
    if (at >= size) TORVIC_THROW(torvic::NetBufException, 3, "DNS name runs past the message");
    return bytes[at++];
  };
  std::string name;
  size_t wire = 0;
  int pointers = 0;
  for (;;) {
    const uint8_t len = next();
    if (len == 0) break;
    if ((len & 0xc0) == 0xc0) {
      const size_t offset = static_cast<size_t>((len & 0x3f) << 8) | next();
      if (++pointers > kMaxPointers) TORVIC_THROW(torvic::NetBufException, 3, "DNS name: too many compression pointers");
      if (offset >= size) TORVIC_THROW(torvic::NetBufException, 3, "DNS name: pointer outside the message");
      inData = false;
      at = offset;
      continue;
    }
    if (len & 0xc0) TORVIC_THROW(torvic::NetBufException, 3, "DNS name: reserved label type");
    wire += len + 1u;
    if (wire + 1 > kMaxName) TORVIC_THROW(torvic::NetBufException, 3, "DNS name longer than 255 bytes");
    if (!name.empty()) name.push_back('.');
    if (inData) {
      name += data.getBytes(len);
    } else {
      if (len > size - at) TORVIC_THROW(torvic::NetBufException, 3, "DNS name runs past the message");
      name.append(reinterpret_cast<const char*>(bytes + at), len);
      at += len;
    }
  }
  return name;
}

DnsMessage::DnsMessage() = default;

DnsMessage::DnsMessage(const std::shared_ptr<NetBuf>& raw) : raw_(raw) {
  if (!raw_) TORVIC_THROW(torvic::NetBufException, 3, "no DNS message");
  NetBuf& in = *raw_;
  in.setByteOrder(NetBuf::NETWORK_ORDER);
  in.rewind();
  id_ = in.getUint16();
  flags_ = in.getUint16();
  const unsigned qd = in.getUint16(), an = in.getUint16(), ns = in.getUint16(), ar = in.getUint16();
  ReadRecords(in, qd, true, queries_, nullptr);
  ReadRecords(in, an, false, answers_, nullptr);
  ReadRecords(in, ns, false, authorities_, nullptr);
  size_t lastStart = 0;
  ReadRecords(in, ar, false, additionals_, &lastStart);
  lengthBeforeTSig_ = in.getCursor();
  if (!additionals_.empty() && additionals_.back()->type == kTypeTSig) lengthBeforeTSig_ = lastStart;
  in.rewind();
}

DnsMessage::~DnsMessage() = default;

void DnsMessage::init(int opcode, int flags) {
  id_ = RandomId();
  flags_ = static_cast<uint16_t>((opcode & 0xf) << 11);
  if (flags & RECURSION_DESIRED) flags_ |= 0x0100;
  queries_.clear();
  answers_.clear();
  authorities_.clear();
  additionals_.clear();
  raw_.reset();
  lengthBeforeTSig_ = 0;
}

void DnsMessage::addQuery(const std::string& name, DnsType type, DnsClass klass) {
  queries_.push_back(std::make_shared<DnsRecord>(name, type, klass, 0));
}

std::shared_ptr<NetBuf> DnsMessage::getRequest() const {
  auto out = std::make_shared<NetBuf>(512);
  out->setByteOrder(NetBuf::NETWORK_ORDER);
  for (const DnsRecordList* s : {&queries_, &answers_, &authorities_, &additionals_}) {
    if (s->size() > 0xffff) TORVIC_THROW(torvic::NetBufException, 3, "too many DNS records");
  }
  out->putUint16(id_);
  out->putUint16(flags_);
  out->putUint16(static_cast<uint16_t>(queries_.size()));
  out->putUint16(static_cast<uint16_t>(answers_.size()));
  out->putUint16(static_cast<uint16_t>(authorities_.size()));
  out->putUint16(static_cast<uint16_t>(additionals_.size()));
  WriteRecords(*out, queries_, true);
  WriteRecords(*out, answers_, false);
  WriteRecords(*out, authorities_, false);
  WriteRecords(*out, additionals_, false);
  out->rewind();
  return out;
}

bool DnsMessage::toHostRecord(const DnsRecord& record, std::string& host, NetAddr& addr) {
  if (record.type != 1 || record.data.getSize() != 4) return false;
  uint32_t a;
  memcpy(&a, record.data.getBuf(), 4);
  host = record.name;
  addr = NetAddr(a);
  return true;
}

}  // namespace torvic
