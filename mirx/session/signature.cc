#include "mirx/session/signature.h"

#include <string.h>

// The hash is compiled in from the system's header (libxxhash-dev), so that
// no program that signs, the name-service module among them, needs the
// shared library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "mirx/session/session_status.h"

namespace {

// Fixed values of the system: every program signs with the same ones.
constexpr uint32_t kSeqAddend = 0x3C6EF372u;
constexpr unsigned char kKeyMask = 0x5Au;
constexpr uint64_t kSeedBase = 0x9E3779B97F4A7C15ull;

constexpr size_t kKeyBlockSize = 20;

void BuildKeyBlock(const Mirx2Header* h, unsigned char key[kKeyBlockSize]) {
  Mirx2Put32(key, h->seq + kSeqAddend);
  Mirx2Put64(key + 4, h->pid);
  Mirx2Put64(key + 12, h->time);
  for (size_t i = 0; i < kKeyBlockSize; ++i) key[i] ^= kKeyMask;
}

uint64_t DeriveSeed(const Mirx2Header* h) {
  uint64_t seed = kSeedBase ^ (static_cast<uint64_t>(h->seq) << 32) ^ h->pid;
  seed ^= h->time * 0xC2B2AE3D27D4EB4Full;
  return seed;
}

}  // namespace

// The concatenation of data and key is hashed as a stream, which gives the
// same digest as one pass over a copy without the copy.
MsgStatus Mirx2Hash(const void* data, size_t length, const void* key, size_t keyLength,
                    uint64_t seed, uint64_t* hash) {
  if (data == nullptr || length == 0 || hash == nullptr) return SESS_INVALID_PARAMETER;
  XXH64_state_t state;
  XXH64_reset(&state, seed);
  XXH64_update(&state, data, length);
  if (key != nullptr && keyLength > 0) XXH64_update(&state, key, keyLength);
  *hash = XXH64_digest(&state);
  explicit_bzero(&state, sizeof state);
  return 0;
}

MsgStatus generateSignatureV5(Mirx2Header* header, uint64_t* signature) {
  if (header == nullptr || signature == nullptr || header->buffer == nullptr) {
    return SESS_BAD_SESSION;
  }
  const uint64_t remembered = header->signature;
  header->signature = 0;
  unsigned char head[kMirx2HeaderSizeV5];
  MsgStatus st = copyHeader2BufV5(header, head);
  if (st != 0) return st;
  unsigned char key[kKeyBlockSize];
  BuildKeyBlock(header, key);

  XXH64_state_t state;
  XXH64_reset(&state, DeriveSeed(header));
  XXH64_update(&state, head, sizeof head);
  if (header->length > 0) {
    XXH64_update(&state, header->buffer + kMirx2HeaderSizeV5, header->length);
  }
  XXH64_update(&state, key, sizeof key);
  *signature = XXH64_digest(&state);

  explicit_bzero(key, sizeof key);
  explicit_bzero(&state, sizeof state);
  header->signature = remembered;
  return 0;
}

MsgStatus verifySignatureV5(Mirx2Header* header) {
  if (header == nullptr) return SESS_BAD_SESSION;
  uint64_t expected = 0;
  MsgStatus st = generateSignatureV5(header, &expected);
  if (st != 0) return st;
  return expected == header->signature ? 0 : SESS_ACCESS_DENIED;
}
