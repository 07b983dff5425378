// Process-wide pseudo-random numbers and secret randomness.
//
// QhnRandom/QhnSrandom drive one shared 48-bit linear congruential generator
// (lrand48) under a process-wide mutex; they are for jitter and sequence numbers
// only. They deliberately do not replace the C library's random()/srandom().
// Anything an attacker must not predict (secrets, keys, IVs, handles) comes from
// QhnSecureRandom, which reads the kernel's generator (getrandom(2)).
#ifndef OSTREL_MIRX_RANDOM_H
#define OSTREL_MIRX_RANDOM_H

#include <stddef.h>

// Seeds the shared generator with the low 32 bits of `seed` and marks it seeded.
void QhnSrandom(unsigned long seed);

// A non-negative number (0 to 2^31-1) from the shared generator; seeds it from
// the current time first when QhnSrandom was never called.
long QhnRandom();

// Fills `buf` with `len` bytes from getrandom(2), retrying on EINTR and short
// reads. Returns 0 on success, -1 with errno set when the kernel refuses.
int QhnSecureRandom(void* buf, size_t len);

#endif
