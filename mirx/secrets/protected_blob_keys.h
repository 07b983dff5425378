// The shared keys of protected blob items (protected_blob.h): the built-in
// ones, or those of a key file loaded by ProtectedBlobLoadKeyFile. This part
// needs no crypto library and no C++ runtime, so that the client context,
// which loads the key file, can be carried by the name-service module; the
// cipher in protected_blob.cc takes its keys from here.
#ifndef OSTREL_MIRX_PROTECTED_BLOB_KEYS_H
#define OSTREL_MIRX_PROTECTED_BLOB_KEYS_H

#include <stddef.h>
#include <stdint.h>

// A malloc'd copy (kProtectedBlobKeySize bytes) of key `index` with odd
// parity per byte; null when memory runs out. REQUIRES: index below
// kProtectedBlobKeyCount.
unsigned char* ProtectedBlobCopyKey(uint16_t index);

// Sets the low bit of each of the 8 bytes at `key` so that the byte has an
// odd number of bits set, as DES keys carry them.
void ProtectedBlobSetOddParity(unsigned char* key);

// Overwrites `n` bytes in a way the compiler keeps.
void ProtectedBlobWipe(void* p, size_t n);

#endif
