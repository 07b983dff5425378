// Host-name lookup with a process-wide verdict on whether DNS is up: a lookup
// that fails slowly (over DNSResponseTimeLimit seconds) closes DNS for the
// process until the verdict is older than the cache age limit.
#ifndef OSTREL_ZOLT_DNS_STATE_H
#define OSTREL_ZOLT_DNS_STATE_H

#include <netdb.h>
#include <stddef.h>
#include <time.h>

// An IPv4 replacement of gethostbyname_r that fills the hostent into the
// caller's buffer. Null with *h_errnop set on failure (TRY_AGAIN at once while
// DNS is down; NETDB_INTERNAL with errno ENOSPC for a small buffer).
struct hostent* torvic_gethostbyname_r(const char* name, struct hostent* result,
                                       char* buffer, size_t buflen, int* h_errnop);

int DNSResponseTimeLimit();  // 10 seconds
// Records a verdict (and its time).
void DNSUp(bool up);
bool IsDNSUp();
// Marks the calling thread as the one told "up" again sooner.
void SetDNSAlwaysUpThread();
void SetDNSCacheAgeLimit(int limit, int alwaysUpLimit);

// Test seam: the resolver behind the lookup (the clock is zolt::Now()).
typedef int (*DNSResolverFn)(const char* name, const struct addrinfo* hints,
                             struct addrinfo** res);
void SetDNSResolver(DNSResolverFn resolver);  // null restores getaddrinfo

#endif
