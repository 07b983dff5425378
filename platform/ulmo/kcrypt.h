// Offline password hashes.
//
// hashPassword(password, salt) returns the salt followed by the hash of the
// password under it: the crypt(3) text of yescrypt (libxcrypt), a slow,
// memory-hard hash, for a salt from Random::SHA256Salt(). Callers store the
// salt and the rest of the text separately and later compare
// hashPassword(candidate, salt) with salt + stored hash; verifyPassword does
// that comparison in constant time.
#ifndef OSTREL_PLATFORM_ULMO_KCRYPT_H
#define OSTREL_PLATFORM_ULMO_KCRYPT_H

#include <string>

#include "ulmo/shredder.h"

namespace torvic {

class KCrypt {
 public:
  KCrypt() = default;

  // The salt followed by the hash; "" when the salt is not one this hash
  // takes (the caller then saves no hash). Throws torvic::KCryptException
  // when hashing fails for another reason (out of memory).
  std::string hashPassword(SecretView password, const std::string& salt) const;
  // True when `password` hashed with `salt` gives salt + `hash`. Compares
  // in constant time; false for an unusable salt.
  bool verifyPassword(SecretView password, const std::string& salt,
                      const std::string& hash) const;
};

// Constant-time equality of two texts (the time depends on their lengths
// only).
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace torvic

#endif
