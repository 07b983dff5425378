// The CLDAP netlogon ping: one LDAP search of the root DSE over UDP whose
// filter names the domain and the answer format, and whose only attribute,
// "Netlogon", carries the controller's answer (MS-ADTS 6.3.3 and 6.3.1.9).
#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "platform/libulmo/domain_info.h"
#include "platform/libulmo/torvic_random.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

// NETLOGON_NT_VERSION_5 | NETLOGON_NT_VERSION_5EX: the answer is a
// NETLOGON_SAM_LOGON_RESPONSE_EX without the socket address and without
// the next closest site.
const unsigned kNtVer = 0x2 | 0x4;
const uint16_t LOGON_SAM_LOGON_RESPONSE_EX = 23;
const uint16_t LOGON_SAM_USER_UNKNOWN_EX = 25;


// Reads the little-endian integer of `n` bytes at *pos.
bool ReadLe(const unsigned char* d, size_t size, size_t* pos, size_t n, unsigned* out) {
  if (*pos > size || size - *pos < n) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<unsigned>(d[*pos + i]) << (8 * i);
  *pos += n;
  *out = v;
  return true;
}

// An RFC 1035 name with compression pointers, relative to the start of the
// blob; *pos moves past the name as it stands at *pos.
bool ReadName(const unsigned char* d, size_t size, size_t* pos, std::string* out) {
  out->clear();
  size_t p = *pos;
  bool jumped = false;
  for (int hops = 0; hops < 64; ++hops) {
    if (p >= size) return false;
    unsigned len = d[p];
    if (len == 0) {
      if (!jumped) *pos = p + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (p + 1 >= size) return false;
      size_t target = ((len & 0x3F) << 8) | d[p + 1];
      if (!jumped) *pos = p + 2;
      jumped = true;
      if (target >= size) return false;
      p = target;
      continue;
    }
    if ((len & 0xC0) != 0 || p + 1 + len > size) return false;
    if (!out->empty()) out->push_back('.');
    out->append(reinterpret_cast<const char*>(d + p + 1), len);
    if (out->size() > 255) return false;
    p += 1 + len;
  }
  return false;
}

// The encoded search request; empty on failure.
std::string BuildRequest(int msgid, const std::string& domain) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (ber == nullptr) return std::string();
  unsigned char ntver[4] = {static_cast<unsigned char>(kNtVer), 0, 0, 0};
  int rc = ber_printf(ber, "{it{seeiibt{", static_cast<ber_int_t>(msgid),
                      static_cast<ber_tag_t>(LDAP_REQ_SEARCH), "",
                      static_cast<ber_int_t>(LDAP_SCOPE_BASE),
                      static_cast<ber_int_t>(LDAP_DEREF_NEVER), static_cast<ber_int_t>(0),
                      static_cast<ber_int_t>(0), static_cast<ber_int_t>(0),
                      static_cast<ber_tag_t>(LDAP_FILTER_AND));
  if (rc != -1 && !domain.empty()) {
    rc = ber_printf(ber, "t{so}", static_cast<ber_tag_t>(LDAP_FILTER_EQUALITY), "DnsDomain",
                    domain.data(), static_cast<ber_len_t>(domain.size()));
  }
  if (rc != -1) {
    rc = ber_printf(ber, "t{so}", static_cast<ber_tag_t>(LDAP_FILTER_EQUALITY), "NtVer",
                    reinterpret_cast<const char*>(ntver), static_cast<ber_len_t>(4));
  }
  if (rc != -1) rc = ber_printf(ber, "}{s}}}", "Netlogon");
  std::string out;
  struct berval* bv = nullptr;
  if (rc != -1 && ber_flatten(ber, &bv) == 0 && bv != nullptr) {
    out.assign(bv->bv_val, bv->bv_len);
  }
  if (bv != nullptr) ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

// The Netlogon value of an answer to message `msgid`; false when the
// datagram is something else.
bool ReadAnswer(const char* data, size_t size, int msgid, std::string* value) {
  struct berval in;
  in.bv_val = const_cast<char*>(data);
  in.bv_len = size;
  BerElement* ber = ber_init(&in);
  if (ber == nullptr) return false;
  ber_int_t id = -1;
  struct berval** vals = nullptr;
  bool ok = false;
  if (ber_scanf(ber, "{i", &id) != LBER_ERROR && id == msgid) {
    ber_len_t len = 0;
    if (ber_peek_tag(ber, &len) == LDAP_RES_SEARCH_ENTRY &&
        ber_scanf(ber, "{x{{xV", &vals) != LBER_ERROR && vals != nullptr && vals[0] != nullptr) {
      value->assign(vals[0]->bv_val, vals[0]->bv_len);
      ok = true;
    }
  }
  if (vals != nullptr) ber_bvecfree(vals);
  ber_free(ber, 1);
  return ok;
}

}  // namespace

bool IsValidDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return true;
}

bool ParseNetlogonResponse(const unsigned char* d, size_t size, DCInfo* out) {
  size_t pos = 0;
  unsigned opcode = 0, sbz = 0, flags = 0;
  if (!ReadLe(d, size, &pos, 2, &opcode) || !ReadLe(d, size, &pos, 2, &sbz) ||
      !ReadLe(d, size, &pos, 4, &flags)) {
    return false;
  }
  if (opcode != LOGON_SAM_LOGON_RESPONSE_EX && opcode != LOGON_SAM_USER_UNKNOWN_EX) return false;
  if (size - pos < 16) return false;
  pos += 16;  // domain GUID
  std::string forest, domain, host, nbDomain, nbHost, user, site, clientSite;
  for (std::string* s : {&forest, &domain, &host, &nbDomain, &nbHost, &user, &site, &clientSite}) {
    if (!ReadName(d, size, &pos, s)) return false;
  }
  // The version and two tokens end the blob; the optional fields before
  // them come only when asked for (the request does not), but a controller
  // that sends them anyway is still understood from the end.
  unsigned version = 0;
  if (size < pos + 8) return false;
  size_t tail = size - 8;
  if (!ReadLe(d, size, &tail, 4, &version)) return false;
  out->flags = flags;
  out->forestName = zolt::lower(forest);
  out->domainName = zolt::lower(domain);
  out->name = zolt::lower(host);
  out->nbDomainName = nbDomain;
  out->netbiosName = nbHost;
  out->site = site;
  out->closestSite = clientSite;
  out->version = version;
  return true;
}

bool CldapExchange(const std::string& host, int timeoutMs, const std::function<std::string(int)>& build,
                   const std::function<int(const char*, size_t, int, const std::string&)>& take,
                   std::string* why, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (gai != 0) {
    *why = std::string("cannot resolve ") + host + ": " + gai_strerror(gai);
    return false;
  }
  *why = "no answer from " + host;
  bool done = false;
  bool failed = false;
  for (addrinfo* ai = res; ai != nullptr && !done && !failed; ai = ai->ai_next) {
    int s = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    if (connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
      close(s);
      continue;
    }
    char addr[INET6_ADDRSTRLEN] = "";
    const void* a = ai->ai_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    inet_ntop(ai->ai_family, a, addr, sizeof addr);
    for (int attempt = 0; attempt < 2 && !done && !failed; ++attempt) {
      uint32_t r = 0;
      Random::Fill(&r, sizeof r);
      int msgid = static_cast<int>(r % 0x7ffffffe) + 1;
      std::string req = build(msgid);
      if (req.empty() || send(s, req.data(), req.size(), MSG_NOSIGNAL) < 0) break;
      struct timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeoutMs) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeoutMs - spent)) <= 0) break;
        char buf[65536];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;  // refused: nothing listens there
        int taken = take(buf, static_cast<size_t>(n), msgid, addr);
        if (taken == 0) continue;
        done = taken > 0;
        failed = taken < 0;
        break;
      }
    }
    close(s);
  }
  freeaddrinfo(res);
  return done;
}

bool CldapPing(const std::string& host, const std::string& domain, int timeoutMs, DCInfo* out,
               std::string* why) {
  if (!IsValidDnsName(host) || (!domain.empty() && !IsValidDnsName(domain))) {
    *why = "not a valid DNS name";
    return false;
  }
  return CldapExchange(
      host, timeoutMs, [&](int msgid) { return BuildRequest(msgid, domain); },
      [&](const char* data, size_t size, int msgid, const std::string& addr) {
        std::string value;
        if (!ReadAnswer(data, size, msgid, &value)) return 0;
        DCInfo info;
        if (!ParseNetlogonResponse(reinterpret_cast<const unsigned char*>(value.data()), value.size(),
                                   &info)) {
          *why = "malformed netlogon answer from " + host;
          return -1;
        }
        info.address = addr;
        info.good = true;
        info.lastSniff = zolt::Now();
        *out = info;
        return 1;
      },
      why);
}

}  // namespace torvic
