// Per-message signatures of protocol version 5.
//
// Signature = XXH64 over the 48-byte header as it goes on the wire with its
// signature field set to 0, then the payload, then a 20-byte key block, with a
// seed; key block and seed are derived from the message's own header
// (sequence number, process id, time stamp) with fixed constants that every
// program of the system shares. This proves the integrity of a message, not the
// identity of its sender: identity comes from the peer's credentials.
#ifndef OSTREL_MIRX_SIGNATURE_H
#define OSTREL_MIRX_SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#include "mirx/session/session_wire.h"

// XXH64 of `data` followed by `key` (skipped when null or empty) with `seed`.
// 427 when data is null, length is 0 or hash is null.
MsgStatus Mirx2Hash(const void* data, size_t length, const void* key, size_t keyLength,
                    uint64_t seed, uint64_t* hash);

// The signature of the version 5 message that `header` describes: its fields
// and its payload at header->buffer + 48 (header->length bytes). The header's
// signature field is unchanged on return. 412 for a null argument, 408 or the
// header-copy status on failure.
MsgStatus generateSignatureV5(Mirx2Header* header, uint64_t* signature);

// 0 when the header's signature field matches the recomputed signature, 425
// when not, another status when it cannot be computed.
MsgStatus verifySignatureV5(Mirx2Header* header);

#endif
