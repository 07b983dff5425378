// A DNS server's answer as the update tool receives it over TCP: the
// message parser, then the names inside each record's data (PTR, CNAME and
// SOA targets are decoded against the whole message).
#include "platform/libulmo/dns/dns_message.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto raw = std::make_shared<torvic::NetBuf>(data, size);
  try {
    torvic::DnsMessage m(raw);
    for (const torvic::DnsRecordList* s : {&m.getAnswers(), &m.getAuthorities(), &m.getAdditionals()}) {
      for (const torvic::DnsRecordPtr& r : *s) {
        std::string host;
        torvic::NetAddr addr;
        if (torvic::DnsMessage::toHostRecord(*r, host, addr)) addr.toString();
        torvic::NetBuf d = r->data;
        d.rewind();
        try {
          torvic::GetDnsName(d, raw.get(), 0);
        } catch (const torvic::NetBufException&) {
        }
      }
    }
    m.getRequest();
  } catch (const torvic::NetBufException&) {
  }
  return 0;
}
