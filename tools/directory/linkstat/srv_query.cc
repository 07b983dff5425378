#include "tools/directory/linkstat/srv_query.h"

#include <exception>
#include <iostream>

#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/zone/host_join.h"
#include "tools/directory/linkstat/linkstat_context.h"

int SRVQuery(const std::string& name, HostPortList& list, std::ostream*, bool fromDns) {
  std::cout << INDENT2 << "DNS query for: " << name << "\n";
  try {
    int found = fromDns ? (list = torvic::DnsSrvLookup(name), list.empty() ? 0 : 1) : FindSrv(name, list);
    return found > 0 ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << INDENT2 << "DNS problem: " << e.what() << "\n";
    return -1;
  }
}

std::ostream* ShowSRVList(std::ostream* out, const HostPortList& list) {
  if (out == nullptr) return out;
  if (list.empty()) {
    *out << INDENT2 << "Found no SRV records!\n";
    return out;
  }
  *out << INDENT2 << "Found SRV records:\n";
  for (const HostPort& hp : list) *out << INDENT3 << hp.toString() << "\n";
  return out;
}
