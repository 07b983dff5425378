// The update tool's DNS message: the sections of an update (RFC 2136), the
// TKEY record of a GSS-API negotiation (RFC 2930, mode 3 of RFC 3645) and the
// GSS-TSIG transaction signature (RFC 2845 with "gss-tsig", RFC 3645).
//
// Record data, network order:
//   TKEY  algorithm(name) inception(4) expiration(4) mode(2) error(2)
//         keysize(2) key other-size(2) [other data, not read]
//   TSIG  algorithm(name) time-high(2) time-low(4) fudge(2) macsize(2) mac
//         original-id(2) error(2) other-length(2) [other data, not read]
//   SOA   mname(name) rname(name) serial refresh retry expire minimum (4 each)
//
// Signing data (RFC 2845 3.4): [the request's MAC size(2) and MAC, when
// verifying an answer] the message without its TSIG record (ID replaced by
// the original ID, additional count one less), then the TSIG variables:
// key name (lower case), class(2), ttl(4), algorithm name, time(2+4),
// fudge(2), error(2), other length(2).
#ifndef OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_DNS_RECORDS_H
#define OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_DNS_RECORDS_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/libulmo/dns/dns_message.h"
#include "platform/libulmo/dns/gss_kerberos.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

// The tool's own failures; codes and texts in NameRegister::dsnExcept2Str.
class NameRegisterException : public ULMOException {
 public:
  NameRegisterException(int code, const char* message, const char* file, int line, const char* className);
  ~NameRegisterException() override;
};

// Throws NameRegisterException with a printf message cut at 511 characters.
#define NAMEREGISTER_THROW(CODE, ...)                                                                  \
  throw ::torvic::NameRegisterException((CODE), ::zolt::ExceptionText(__VA_ARGS__).c_str(), "nameregister", \
                                        __LINE__, "NameRegisterException")

namespace DNS {
constexpr DnsType A = 1, NS = 2, CNAME = 5, SOA = 6, PTR = 12, TKEY = 249, TSIG = 250, ANY = 255;
constexpr DnsClass IN = 1, NONE = 254, CLASS_ANY = 255;
constexpr int NOERROR = 0, FORMERR = 1, NXDOMAIN = 3, REFUSED = 5;
constexpr int MISSING_SIGNATURE = 1000, RECORD_EXISTS = 1001;
}  // namespace DNS

struct TSigRecord {
  std::string name;
  uint32_t type = 0, klass = 0, ttl = 0;
  std::string algorithm;
  uint16_t timeHigh = 0;
  uint32_t timeLow = 0;
  uint16_t fudge = 0;
  NetBuf mac;
  uint16_t originalId = 0, error = 0, otherLength = 0;
};

struct TKeyRecord {
  std::string name;
  uint32_t type = 0, klass = 0, ttl = 0;
  std::string algorithm;
  uint32_t inception = 0, expiration = 0, mode = 0;
  uint16_t error = 0;
  NetBuf keyData;
  uint16_t otherSize = 0;
};

struct SoaRecord {
  std::string name;
  uint32_t type = 0, klass = 0, ttl = 0;
  std::string mname, rname;
  uint32_t serial = 0, refresh = 0, retry = 0, expire = 0, minimum = 0;
};

typedef std::shared_ptr<TSigRecord> TSigRecordPtr;
typedef std::shared_ptr<TKeyRecord> TKeyRecordPtr;
typedef std::shared_ptr<SoaRecord> SoaRecordPtr;

class DnsRecords : public DnsMessage {
 public:
  DnsRecords();
  // A parsed view of a received message (its buffer shared); when it ends
  // in a TSIG record, the signing copy is made.
  explicit DnsRecords(const DnsMessage& received);
  ~DnsRecords() override;

  void addZone(const std::string& name, DnsType type, DnsClass klass) { addQuery(name, type, klass); }
  void addPrerequisite(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl, const void* data,
                       size_t length);
  void addUpdate(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl, const void* data,
                 size_t length);
  void addUpdate(const std::string& name, DnsType type, DnsClass klass, uint32_t ttl, const std::string& target);
  void addTKey(const std::string& keyName, const NetBuf& token);
  TSigRecordPtr addTSig(GSSKerberos& gss, const std::string& keyName);
  // Throws code 1000 without a TSIG record, code 3 when its MAC does not
  // verify.
  void checkTSig(GSSKerberos& gss, const TSigRecordPtr& request);
  void genSigningData(NetBuf& out, const TSigRecord& tsig, const TSigRecord* request) const;

  bool hasSignature() const;
  TSigRecordPtr getTSigRecord() const;
  TKeyRecordPtr getTKeyRecord() const;
  SoaRecordPtr getFirstAuthority() const;
  const std::shared_ptr<NetBuf>& getSigningCopy() const { return signingCopy_; }

  // Decoders; a record shorter than its fields throws NetBufException.
  TKeyRecordPtr toTKeyRecord(const DnsRecordPtr& r) const;
  TSigRecordPtr toTSigRecord(const DnsRecordPtr& r) const;
  SoaRecordPtr toSoaRecord(const DnsRecordPtr& r) const;

 private:
  void addDnsRec(DnsRecordList& section, const std::string& name, DnsType type, DnsClass klass, uint32_t ttl,
                 const void* data, size_t length);

  std::shared_ptr<NetBuf> signingCopy_;
};

typedef std::shared_ptr<DnsRecords> DnsRecordsPtr;

}  // namespace torvic

#endif
