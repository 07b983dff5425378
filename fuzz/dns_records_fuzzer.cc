// A DNS server's answer as the update tool reads it: the signing copy of a
// signed answer and the TKEY, TSIG and SOA decoders over every record.
#include "tools/directory/nameregister/dns_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    torvic::DnsRecords m{torvic::DnsMessage(std::make_shared<torvic::NetBuf>(data, size))};
    m.getTKeyRecord();
    m.getFirstAuthority();
    for (const torvic::DnsRecordList* s : {&m.getAnswers(), &m.getAuthorities(), &m.getAdditionals()}) {
      for (const torvic::DnsRecordPtr& r : *s) {
        for (int kind = 0; kind < 3; ++kind) {
          try {
            if (kind == 0) m.toTKeyRecord(r);
            if (kind == 1) m.toTSigRecord(r);
            if (kind == 2) m.toSoaRecord(r);
          } catch (const torvic::NetBufException&) {
          }
        }
      }
    }
  } catch (const torvic::NetBufException&) {
  }
  return 0;
}
