// Checks a program file against the digest list of a command right:
// "name:value" items separated by ","; an item counts when it splits at
// ":" into exactly two non-empty pieces. Names (any case): sha224, sha256,
// sha384, sha512. A value of twice the digest's length in characters is
// hexadecimal, any other Base64 (standard alphabet, "=" padding
// optional). The file is read once per item tried.
#ifndef OSTREL_AUTHZ_BRULO_RULES_PJ_DIGEST_H
#define OSTREL_AUTHZ_BRULO_RULES_PJ_DIGEST_H

#include <cstddef>

namespace brulo {

class PjDigest {
 public:
  // True when one listed digest equals the file's. A file that cannot be
  // read ends the check (ERROR line) with false; null arguments give false.
  bool match(const char* digests, const char* path);
  // The file's digest by the named algorithm in a malloc'ed buffer (the
  // caller frees it) and its length; null for an unknown name.
  // PjDigestException for a file or memory failure.
  unsigned char* fileDigest(const char* path, const char* name, unsigned long* length);
};

// The algorithm index 0-3 of a name (any case), 4 for an unknown one.
int digestName2Type(const char* name);
// Decodes Base64 up to the end or the first "=" into at most `capacity`
// bytes: the number written, or -1 for a character outside the alphabet or
// no room.
int base64ToBytes(const char* text, unsigned char* out, size_t capacity);

}  // namespace brulo

#endif
