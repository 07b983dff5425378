// The guard that keeps the auditing name-service module from asking the audit
// daemon from inside the daemon itself: a daemon worker's passwd lookup would
// otherwise wait on a session that its own busy pool has to serve.
//
// The daemon defines the flag `pellum_nss_guard` (C linkage, a volatile int)
// and sets it before its first name-service call; its executable links the
// target `nss_guard`, which exports the flag into the dynamic symbol table.
// The module finds the flag with dlsym in the calling process; while it is
// set every lookup answers NSS_STATUS_UNAVAIL without any contact, and the
// switch's next source answers. Unlike an environment variable, the flag is
// not inherited by the programs the daemon starts.
#ifndef OSTREL_NSS_NSS_GUARD_H
#define OSTREL_NSS_NSS_GUARD_H

#define NSS_GUARD_SYMBOL "pellum_nss_guard"

extern "C" volatile int pellum_nss_guard;

#endif
