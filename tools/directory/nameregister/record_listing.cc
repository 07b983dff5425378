// The list command's layout: a header per section, then per record its
// owner, type, class, TTL and value, values lined up in column 8.
#include <cstdio>

#include "platform/libmirx/logger.h"
#include "tools/directory/nameregister/name_register.h"
#include "tools/directory/nameregister/name_register_tables.h"

namespace torvic {

void NameRegister::dumpHeader(NameRegisterParams& params, const std::string& title) {
  params.rDumpAdd("=====" + title + "=====", true);
}

void NameRegister::dumpPair(NameRegisterParams& params, const std::string& label, const std::string& value) {
  const int pad = 8 - static_cast<int>(label.size() + 2);
  params.rDumpAdd(label + ":" + std::string(pad > 0 ? pad : 0, ' ') + value, true);
}

void NameRegister::dumpCommon(NameRegisterParams& params, const DnsRecord& r, const std::string& label) {
  dumpPair(params, label, r.name);
  dumpPair(params, "Type", dnsType2Str(static_cast<int>(r.type)));
  dumpPair(params, "Class", dnsClass2Str(static_cast<int>(r.klass)));
  dumpPair(params, "TTL", std::to_string(r.ttl));
}

void NameRegister::dumpRecordList(NameRegisterParams& params, const DnsRecordList& records,
                                  const std::shared_ptr<NetBuf>& msg) {
  for (const DnsRecordPtr& r : records) {
    if (r->type == DNS::A) {
      std::string host;
      NetAddr addr;
      if (!DnsMessage::toHostRecord(*r, host, addr)) continue;
      dumpCommon(params, *r, "Name");
      dumpPair(params, "Addr", addr.toString());
    } else if (r->type == DNS::CNAME || r->type == DNS::PTR) {
      NetBuf data = r->data;
      data.rewind();
      std::string target;
      try {
        target = GetDnsName(data, msg.get(), 0);
      } catch (const NetBufException&) {
        continue;
      }
      if (r->type == DNS::PTR) {
        r->name = NSUpdater::swapIPAddr(r->name);
        dumpCommon(params, *r, "Addr");
      } else {
        dumpCommon(params, *r, "Name");
      }
      dumpPair(params, "CName", target);
    } else {
      NameRegisterEcho("dumpRecordList", "Unexpected Record Type: %s (%d)", dnsType2Str(static_cast<int>(r->type)),
                       static_cast<int>(r->type));
      continue;
    }
    params.rDumpNewLine();
  }
}

}  // namespace torvic
