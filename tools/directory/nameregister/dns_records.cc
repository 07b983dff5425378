#include "tools/directory/nameregister/dns_records.h"

#include <ctime>
#include <cstring>

#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

constexpr const char* kAlgorithm = "gss-tsig";
constexpr uint16_t kFudge = 36000;

NetBuf NetworkBuf() {
  NetBuf b;
  b.setByteOrder(NetBuf::NETWORK_ORDER);
  return b;
}

// The record's data, rewound, in network order, for a decoder.
NetBuf DataOf(const DnsRecord& r) {
  NetBuf d = r.data;
  d.setByteOrder(NetBuf::NETWORK_ORDER);
  d.rewind();
  return d;
}

// A decoded record's owner, type, class and ttl are the record's.
template <typename T>
std::shared_ptr<T> DecodedHeader(const DnsRecord& r) {
  auto d = std::make_shared<T>();
  d->name = r.name;
  d->type = r.type;
  d->klass = r.klass;
  d->ttl = r.ttl;
  return d;
}

void HexDump(const char* title, const NetBuf& b) {
  LoggerPtr lg = getLogger("cli.nameregister");
  if (lg && lg->isLevelEnabled(Logger::TRACE)) lg->hexData(Logger::TRACE, title, b.getBuf(), b.getSize());
}

}  // namespace

NameRegisterException::NameRegisterException(int code, const char* message, const char* file, int line,
                                             const char* className)
    : ULMOException(file, line, message, className, code) {}

NameRegisterException::~NameRegisterException() = default;

DnsRecords::DnsRecords() = default;

DnsRecords::DnsRecords(const DnsMessage& received) : DnsMessage(received) {
  if (!hasSignature() || !raw_) return;
  signingCopy_ = std::make_shared<NetBuf>();
  signingCopy_->setByteOrder(NetBuf::NETWORK_ORDER);
  signingCopy_->putBytes(raw_->getBuf(), lengthBeforeTSig_);
  signingCopy_->setCursor(10);
  const uint16_t count = signingCopy_->getUint16();
  signingCopy_->setCursor(10);
  signingCopy_->putUint16(static_cast<uint16_t>(count - 1));
  signingCopy_->rewind();
  signingCopy_->putUint16(getTSigRecord()->originalId);
  signingCopy_->rewind();
}

DnsRecords::~DnsRecords() = default;

void DnsRecords::addDnsRec(DnsRecordList& section, const std::string& name, DnsType type, DnsClass klass,
                           uint32_t ttl, const void* data, size_t length) {
  auto r = std::make_shared<DnsRecord>(name, type, klass, ttl);
  if (data && length > 0) {
    r->data.putBytes(data, length);
    r->data.rewind();
  }
  section.push_back(r);
}

void DnsRecords::addPrerequisite(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl,
                                 const void* data, size_t length) {
  addDnsRec(answers_, name, type, klass, ttl, data, length);
}

void DnsRecords::addUpdate(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl, const void* data,
                           size_t length) {
  addDnsRec(authorities_, name, type, klass, ttl, data, length);
}

void DnsRecords::addUpdate(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl,
                           const std::string& target) {
  auto r = std::make_shared<DnsRecord>(name, type, klass, ttl);
  r->data.putDnsName(target);
  r->data.rewind();
  authorities_.push_back(r);
}

void DnsRecords::addTKey(const std::string& keyName, const NetBuf& token) {
  if (token.getSize() > 0xffff) NAMEREGISTER_THROW(1, "GSS token too long");
  NetBuf d = NetworkBuf();
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  d.putDnsName(kAlgorithm);
  d.putUint32(now);
  d.putUint32(now + 86400);
  d.putUint16(3);
  d.putUint16(0);
  d.putUint16(static_cast<uint16_t>(token.getSize()));
  d.putBytes(token.getBuf(), token.getSize());
  d.putUint16(0);
  addDnsRec(additionals_, keyName, DNS::TKEY, DNS::CLASS_ANY, 0, d.getBuf(), d.getSize());
}

void DnsRecords::genSigningData(NetBuf& out, const TSigRecord& t, const TSigRecord* request) const {
  out.reset();
  out.setByteOrder(NetBuf::NETWORK_ORDER);
  if (request) {
    out.putUint16(static_cast<uint16_t>(request->mac.getSize()));
    out.putBytes(request->mac.getBuf(), request->mac.getSize());
  }
  if (signingCopy_) out.putBytes(signingCopy_->getBuf(), signingCopy_->getSize());
  out.putDnsName(zolt::lower(t.name));
  out.putUint16(static_cast<uint16_t>(t.klass));
  out.putUint32(t.ttl);
  out.putDnsName(t.algorithm);
  out.putUint16(t.timeHigh);
  out.putUint32(t.timeLow);
  out.putUint16(t.fudge);
  out.putUint16(t.error);
  out.putUint16(t.otherLength);
  out.rewind();
}

TSigRecordPtr DnsRecords::addTSig(GSSKerberos& gss, const std::string& keyName) {
  signingCopy_ = getRequest();
  auto t = std::make_shared<TSigRecord>();
  t->name = keyName;
  t->type = DNS::TSIG;
  t->klass = DNS::CLASS_ANY;
  t->ttl = 0;
  t->algorithm = kAlgorithm;
  t->timeHigh = 0;
  t->timeLow = static_cast<uint32_t>(time(nullptr));
  t->fudge = kFudge;
  t->mac.reset();
  t->originalId = id_;
  NetBuf signing = NetworkBuf();
  genSigningData(signing, *t, nullptr);
  gss.sign(signing.getBuf(), signing.getSize(), t->mac);
  HexDump("addTSig Signing data", signing);
  HexDump("addTSig signature", t->mac);
  if (t->mac.getSize() > 0xffff) NAMEREGISTER_THROW(3, "GSS signature too long");
  NetBuf d = NetworkBuf();
  d.putDnsName(kAlgorithm);
  d.putUint16(t->timeHigh);
  d.putUint32(t->timeLow);
  d.putUint16(t->fudge);
  d.putUint16(static_cast<uint16_t>(t->mac.getSize()));
  d.putBytes(t->mac.getBuf(), t->mac.getSize());
  d.putUint16(t->originalId);
  d.putUint16(0);
  d.putUint16(0);
  addDnsRec(additionals_, keyName, DNS::TSIG, DNS::CLASS_ANY, 0, d.getBuf(), d.getSize());
  return t;
}

void DnsRecords::checkTSig(GSSKerberos& gss, const TSigRecordPtr& request) {
  if (!hasSignature()) NAMEREGISTER_THROW(DNS::MISSING_SIGNATURE, "Missing DNS signature record.");
  TSigRecordPtr t = getTSigRecord();
  NetBuf signing = NetworkBuf();
  genSigningData(signing, *t, request.get());
  HexDump("CheckTSig Signing data", signing);
  HexDump("checkTSig signature", t->mac);
  if (gss.verify(signing.getBuf(), signing.getSize(), t->mac.getBuf(), t->mac.getSize())) return;
  // Samba's DNS server leaves the request MAC's size out of the signing
  // data of its answers; the same key then signs the same contents.
  if (request) {
    const size_t skip = 2;
    if (gss.verify(signing.getBuf() + skip, signing.getSize() - skip, t->mac.getBuf(), t->mac.getSize())) {
      TORVIC_LOG(getLogger("cli.nameregister"), Logger::DEBUG,
                 "The answer's signature covers the request MAC without its size");
      return;
    }
  }
  NAMEREGISTER_THROW(3, "The DNS server's signature does not verify.");
}

bool DnsRecords::hasSignature() const { return !additionals_.empty() && additionals_.back()->type == DNS::TSIG; }

TSigRecordPtr DnsRecords::getTSigRecord() const {
  if (!hasSignature()) return nullptr;
  return toTSigRecord(additionals_.back());
}

TKeyRecordPtr DnsRecords::getTKeyRecord() const {
  if (answers_.empty() || answers_.front()->type != DNS::TKEY) return nullptr;
  return toTKeyRecord(answers_.front());
}

SoaRecordPtr DnsRecords::getFirstAuthority() const {
  if (authorities_.empty() || authorities_.front()->type != DNS::SOA) return nullptr;
  return toSoaRecord(authorities_.front());
}

TKeyRecordPtr DnsRecords::toTKeyRecord(const DnsRecordPtr& r) const {
  auto k = DecodedHeader<TKeyRecord>(*r);
  NetBuf d = DataOf(*r);
  k->algorithm = GetDnsName(d, raw_.get(), 0);
  k->inception = d.getUint32();
  k->expiration = d.getUint32();
  k->mode = d.getUint16();
  k->error = d.getUint16();
  const uint16_t size = d.getUint16();
  k->keyData.setByteOrder(NetBuf::NETWORK_ORDER);
  k->keyData.putBytes(d.getBytes(size).data(), size);
  k->keyData.rewind();
  k->otherSize = d.getUint16();
  return k;
}

TSigRecordPtr DnsRecords::toTSigRecord(const DnsRecordPtr& r) const {
  auto t = DecodedHeader<TSigRecord>(*r);
  NetBuf d = DataOf(*r);
  t->algorithm = GetDnsName(d, raw_.get(), 0);
  t->timeHigh = d.getUint16();
  t->timeLow = d.getUint32();
  t->fudge = d.getUint16();
  const uint16_t size = d.getUint16();
  t->mac.setByteOrder(NetBuf::NETWORK_ORDER);
  t->mac.putBytes(d.getBytes(size).data(), size);
  t->mac.rewind();
  t->originalId = d.getUint16();
  t->error = d.getUint16();
  t->otherLength = d.getUint16();
  return t;
}

SoaRecordPtr DnsRecords::toSoaRecord(const DnsRecordPtr& r) const {
  auto s = DecodedHeader<SoaRecord>(*r);
  NetBuf d = DataOf(*r);
  s->mname = GetDnsName(d, raw_.get(), 0);
  s->rname = GetDnsName(d, raw_.get(), 0);
  s->serial = d.getUint32();
  s->refresh = d.getUint32();
  s->retry = d.getUint32();
  s->expire = d.getUint32();
  s->minimum = d.getUint32();
  return s;
}

}  // namespace torvic
