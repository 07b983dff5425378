// The 8-bit Pearson hash that spreads session spools over 256 bucket
// directories. The permutation table is fixed: spools on disk are found by it.
#ifndef RAVLO_PEARSON_HASH_H
#define RAVLO_PEARSON_HASH_H

#include "zolt/guid.h"

namespace zolt {

// Starts at 0; for each byte the hash becomes T[hash ^ byte]. 0 for length <= 0.
unsigned char pearsonHash(const unsigned char* bytes, int length);
// Over the GUID's 16 stored bytes.
unsigned char pearsonHash(Guid guid);

}  // namespace zolt

#endif
