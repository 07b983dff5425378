// Randomness of the directory-access library, all from the kernel's
// generator (getrandom(2)): secret bytes, machine passwords and the salts of
// the offline password hashes (torvic::KCrypt).
#ifndef OSTREL_PLATFORM_LIBULMO_TORVIC_RANDOM_H
#define OSTREL_PLATFORM_LIBULMO_TORVIC_RANDOM_H

#include <stddef.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

// Checksum types of offline-hash salts (Salt2Cktype).
enum KCryptCkType : int {
  KCRYPT_CKTYPE_LEGACY = 7,     // an old or unknown salt form: hash to be saved anew
  KCRYPT_CKTYPE_YESCRYPT = 20,  // "$y$" salts of SHA256Salt
};

class Random {
 public:
  // Fills `buf` with `len` secret bytes; throws torvic::SystemException
  // when the kernel refuses.
  static void Fill(void* buf, size_t len);
  // `count` secret bytes (a negative count gives none).
  static Shredder Generate(int count);
  // A new machine account password: 32 characters of upper- and lower-case
  // letters, digits and punctuation, at least one of each kind, so that any
  // complexity rule of the domain accepts it.
  static Shredder newPassword();
  // A fresh salt for KCrypt::hashPassword: a yescrypt setting ("$y$...").
  static std::string SHA256Salt();
  // The checksum type of a salt: KCRYPT_CKTYPE_YESCRYPT for the salts of
  // SHA256Salt, KCRYPT_CKTYPE_LEGACY for any other text.
  static int Salt2Cktype(const std::string& salt);
};

}  // namespace torvic

#endif
