// Offline password hashes.
//
// hashPassword(password, salt) returns the salt followed by the hash of the
// password under it: the crypt(3) text of yescrypt (libxcrypt), a slow,
// memory-hard hash, for a salt from Random::SHA256Salt(). Callers store the
// salt and the rest of the text separately and later compare
// hashPassword(candidate, salt) with salt + stored hash; verifyPassword does
// that comparison in constant time.
//
// setEncType makes the object an encrypter of the daemon's encrypted object
// caches: the Kerberos library's encryption of the named type (its own
// confounder and integrity check per message), under a key made at random
// for this object. The key lives only in locked, non-swappable memory that
// is wiped when the object goes; it is never written anywhere, so what one
// process encrypted no later process can read (the daemon flushes encrypted
// caches at every start).
#ifndef OSTREL_PLATFORM_LIBULMO_KCRYPT_H
#define OSTREL_PLATFORM_LIBULMO_KCRYPT_H

#include <krb5/krb5.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

class KCrypt {
 public:
  KCrypt() = default;
  ~KCrypt();
  KCrypt(const KCrypt&) = delete;
  KCrypt& operator=(const KCrypt&) = delete;

  // Takes the Kerberos encryption type `name` ("aes256-cts-hmac-sha1-96")
  // and a key: `keyText` empty gives a fresh random key. Throws
  // torvic::KCryptException for a type the Kerberos library does not know
  // or cannot use, and when no key can be made.
  void setEncType(const std::string& name, const std::string& keyText);
  bool hasKey() const { return key_.contents != nullptr; }
  krb5_enctype encType() const { return key_.enctype; }
  // Encrypts `plain`; throws KCryptException without a key.
  std::string encrypt(const std::string& plain) const;
  // Decrypts what encrypt() made with this key; false when the text was not
  // (another key, or changed): nothing is written to *plain then.
  bool decrypt(const std::string& sealed, std::string* plain) const;
  // A keyed digest of `text` (hexadecimal): the same text always gives the
  // same digest under one key, and nobody without the key can tell which
  // text gave it.
  std::string digest(const std::string& text) const;

  // The salt followed by the hash; "" when the salt is not one this hash
  // takes (the caller then saves no hash). Throws torvic::KCryptException
  // when hashing fails for another reason (out of memory).
  std::string hashPassword(SecretView password, const std::string& salt) const;
  // True when `password` hashed with `salt` gives salt + `hash`. Compares
  // in constant time; false for an unusable salt.
  bool verifyPassword(SecretView password, const std::string& salt,
                      const std::string& hash) const;

 private:
  void clearKey();
  krb5_context ctx_ = nullptr;
  // contents in mlock_malloc memory; null without a key.
  krb5_keyblock key_ = {};
};

// Constant-time equality of two texts (the time depends on their lengths
// only).
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace torvic

#endif
