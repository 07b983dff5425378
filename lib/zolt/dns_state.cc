#include "zolt/dns_state.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "zolt/clock.h"
#include "zolt/log.h"

namespace {

std::mutex gDNSMutex;
bool gDNSIsUp = true;
time_t gLastDNSCacheUpdate = 0;
int gDNSCacheAgeLimit = 300;
int gDNSAlwaysUpCacheAgeLimit = 60;
bool gDNSAlwaysUpThreadSet = false;
pthread_t gDNSAlwaysUpThread;

int SystemResolver(const char* name, const struct addrinfo* hints, struct addrinfo** res) {
  return getaddrinfo(name, nullptr, hints, res);
}
DNSResolverFn gResolver = SystemResolver;

const char kLogger[] = "dns.state";

}  // namespace

int DNSResponseTimeLimit() { return 10; }

void DNSUp(bool up) {
  std::lock_guard<std::mutex> lock(gDNSMutex);
  if (up != gDNSIsUp) ZOLT_LOGN(kLogger, zolt::Logger::INFO, "DNS is %s", up ? "up" : "down");
  gDNSIsUp = up;
  gLastDNSCacheUpdate = zolt::Now();
}

bool IsDNSUp() {
  std::lock_guard<std::mutex> lock(gDNSMutex);
  if (gDNSIsUp) return true;
  const time_t now = zolt::Now();
  if (gDNSAlwaysUpThreadSet && pthread_equal(gDNSAlwaysUpThread, pthread_self())) {
    return now - gLastDNSCacheUpdate > gDNSAlwaysUpCacheAgeLimit;
  }
  if (now < gLastDNSCacheUpdate || now - gLastDNSCacheUpdate > gDNSCacheAgeLimit) {
    ZOLT_LOGN(kLogger, zolt::Logger::INFO,
              "Cached DNS state is stale, resetting to: DNS is up");
    gDNSIsUp = true;
    return true;
  }
  return false;
}

void SetDNSAlwaysUpThread() {
  std::lock_guard<std::mutex> lock(gDNSMutex);
  gDNSAlwaysUpThread = pthread_self();
  gDNSAlwaysUpThreadSet = true;
}

void SetDNSCacheAgeLimit(int limit, int alwaysUpLimit) {
  std::lock_guard<std::mutex> lock(gDNSMutex);
  gDNSCacheAgeLimit = limit;
  gDNSAlwaysUpCacheAgeLimit = alwaysUpLimit;
}

void SetDNSResolver(DNSResolverFn resolver) {
  std::lock_guard<std::mutex> lock(gDNSMutex);
  gResolver = resolver ? resolver : SystemResolver;
}

namespace {

int MapAddrInfoError(int rc) {
  switch (rc) {
    case EAI_AGAIN: return TRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return NO_DATA;
#endif
    case EAI_NONAME: return HOST_NOT_FOUND;
    case EAI_SYSTEM: return NETDB_INTERNAL;
    default: return NO_RECOVERY;
  }
}

// Lays the answers out in the caller's buffer: the name at the start, the
// pointer array at the next 8-byte boundary, the addresses from the end down.
struct hostent* FillHostent(const char* canon, const std::vector<in_addr>& addrs,
                            struct hostent* result, char* buffer, size_t buflen,
                            int* h_errnop) {
  const size_t nameLen = strlen(canon) + 1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t listAt = (start + nameLen + 7) & ~static_cast<uintptr_t>(7);
  const size_t listBytes = (addrs.size() + 1) * sizeof(char*);
  const uintptr_t end = start + buflen;
  uintptr_t addrAt = end & ~static_cast<uintptr_t>(3);
  const size_t addrBytes = addrs.size() * 4;
  if (listAt - start + listBytes > buflen || addrAt < listAt + listBytes + addrBytes) {
    *h_errnop = NETDB_INTERNAL;
    errno = ENOSPC;
    return nullptr;
  }
  memcpy(buffer, canon, nameLen);
  char** list = reinterpret_cast<char**>(listAt);
  for (size_t i = 0; i < addrs.size(); ++i) {
    addrAt -= 4;
    memcpy(reinterpret_cast<void*>(addrAt), &addrs[i], 4);
    list[i] = reinterpret_cast<char*>(addrAt);
  }
  list[addrs.size()] = nullptr;
  result->h_name = buffer;
  result->h_aliases = nullptr;
  result->h_addrtype = AF_INET;
  result->h_length = 4;
  result->h_addr_list = list;
  return result;
}

}  // namespace

struct hostent* torvic_gethostbyname_r(const char* name, struct hostent* result,
                                       char* buffer, size_t buflen, int* h_errnop) {
  int dummy;
  if (h_errnop == nullptr) h_errnop = &dummy;
  *h_errnop = 0;
  if (name == nullptr || result == nullptr || buffer == nullptr) {
    *h_errnop = NETDB_INTERNAL;
    errno = EINVAL;
    return nullptr;
  }
  if (!IsDNSUp()) {
    *h_errnop = TRY_AGAIN;
    return nullptr;
  }
  DNSResolverFn resolve;
  {
    std::lock_guard<std::mutex> lock(gDNSMutex);
    resolve = gResolver;
  }
  const time_t began = zolt::Now();
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* res = nullptr;
  int rc = resolve(name, &hints, &res);
  struct hostent* out = nullptr;
  if (rc != 0) {
    *h_errnop = MapAddrInfoError(rc);
  } else if (res == nullptr) {
    *h_errnop = NO_RECOVERY;
  } else {
    std::vector<in_addr> addrs;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
      in_addr a = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
      bool seen = false;
      for (const auto& b : addrs) seen = seen || b.s_addr == a.s_addr;
      if (!seen) addrs.push_back(a);
    }
    const char* canon = res->ai_canonname ? res->ai_canonname : name;
    out = FillHostent(canon, addrs, result, buffer, buflen, h_errnop);
  }
  if (res != nullptr) freeaddrinfo(res);
  bool up = true;
  if (out == nullptr && *h_errnop != 0) up = zolt::Now() - began <= DNSResponseTimeLimit();
  DNSUp(up);
  return out;
}
