#include "platform/libulmo/dns/dc_locator.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr int kAnswerMax = 65536;

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

HostPortList DnsSrvLookup(const std::string& name, std::string* why) {
  HostPortList out;
  struct __res_state res;
  memset(&res, 0, sizeof res);
  // A private resolver state per call reads /etc/resolv.conf as it is now, so
  // a network change needs no restart and threads share nothing.
  if (res_ninit(&res) != 0) {
    SetWhy(why, "resolver cannot be initialised");
    return out;
  }
  std::vector<unsigned char> answer(kAnswerMax);
  int len = res_nquery(&res, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                       static_cast<int>(answer.size()));
  if (len < 0) {
    SetWhy(why, std::string("no SRV records for ") + name + ": " + hstrerror(res.res_h_errno));
    res_nclose(&res);
    return out;
  }
  res_nclose(&res);
  if (len > kAnswerMax) len = kAnswerMax;  // truncated answer: parse what we hold

  ns_msg msg;
  if (ns_initparse(answer.data(), len, &msg) != 0) {
    SetWhy(why, "malformed DNS answer for " + name);
    return out;
  }
  std::vector<HostPort> found;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in) continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    unsigned rdlen = ns_rr_rdlen(rr);
    if (rdlen < 7) continue;  // priority, weight, port and at least a root label
    uint16_t priority = static_cast<uint16_t>(rd[0] << 8 | rd[1]);
    uint16_t weight = static_cast<uint16_t>(rd[2] << 8 | rd[3]);
    uint16_t port = static_cast<uint16_t>(rd[4] << 8 | rd[5]);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) < 0) continue;
    if (target[0] == '\0' || strcmp(target, ".") == 0) continue;  // "service not offered"
    if (port == 0) continue;
    found.emplace_back(target, port, priority, weight);
  }
  std::stable_sort(found.begin(), found.end(), [](const HostPort& a, const HostPort& b) {
    if (a.priority() != b.priority()) return a.priority() < b.priority();
    return a.weight() > b.weight();
  });
  for (const HostPort& hp : found) {
    if (std::find(out.begin(), out.end(), hp) == out.end()) out.push_back(hp);
  }
  if (out.empty()) SetWhy(why, "no usable SRV records for " + name);
  return out;
}

HostPortList LocateDomainControllers(const std::string& domain, const HostPortList& fallback,
                                     bool useDns, std::string* why) {
  if (useDns && !domain.empty()) {
    HostPortList dcs = DnsSrvLookup("_ldap._tcp.dc._msdcs." + domain, why);
    if (dcs.empty()) dcs = DnsSrvLookup("_ldap._tcp." + domain, why);
    if (!dcs.empty()) return dcs;
  }
  return fallback;
}

HostPortList LocateKdcs(const std::string& domain, std::string* why) {
  if (domain.empty()) return {};
  return DnsSrvLookup("_kerberos._tcp." + domain, why);
}

int FindPtrFromDns(const std::string& address, HostPortList& list) {
  list.clear();
  in_addr a;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return -1;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  const std::string name = std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
                           std::to_string(b[0]) + ".in-addr.arpa";
  struct __res_state res;
  memset(&res, 0, sizeof res);
  if (res_ninit(&res) != 0) {
    TORVIC_THROW(torvic::DNSUnavailableException, 0, "%s", "resolver cannot be initialised");
  }
  // Two seconds a try, two tries a server: a silent server costs seconds,
  // not the resolver's default half minute.
  res.retrans = 2;
  res.retry = 2;
  std::vector<unsigned char> answer(kAnswerMax);
  int len = res_nquery(&res, name.c_str(), ns_c_in, ns_t_ptr, answer.data(), static_cast<int>(answer.size()));
  const int herr = res.res_h_errno;
  res_nclose(&res);
  if (len < 0) {
    if (herr == TRY_AGAIN) {
      TORVIC_THROW(torvic::DNSUnavailableException, herr, "no DNS answer for %s", name.c_str());
    }
    return -1;
  }
  if (len > kAnswerMax) len = kAnswerMax;
  ns_msg msg;
  if (ns_initparse(answer.data(), len, &msg) != 0) return -1;
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) != ns_t_ptr || ns_rr_class(rr) != ns_c_in) continue;
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr), target, sizeof target) < 0) continue;
    list.push_back(HostPort(target, HostPort::NO_PORT));
  }
  return list.empty() ? -1 : static_cast<int>(list.size());
}

std::string DnsDump() {
  struct __res_state st;
  memset(&st, 0, sizeof st);
  std::string out = "========DNS========\n";
  if (res_ninit(&st) != 0) return out + "resolver not initialised\n";
  for (int i = 0; i < st.nscount; ++i) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &st.nsaddr_list[i].sin_addr, text, sizeof text);
    out += std::string("nameserver ") + text + "\n";
  }
  for (int i = 0; i < MAXDNSRCH && st.dnsrch[i] != nullptr; ++i) {
    out += std::string("search ") + st.dnsrch[i] + "\n";
  }
  res_nclose(&st);
  return out;
}

void DnsFlush() {
  // Every look-up initialises its own resolver state; glibc keeps no answer
  // cache, so only the process-wide state needs reloading.
  res_init();
}

}  // namespace torvic
