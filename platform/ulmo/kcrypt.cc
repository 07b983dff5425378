#include "platform/ulmo/kcrypt.h"

#include <crypt.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <string.h>

#include <memory>

#include "platform/ulmo/random.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// crypt_r's work area, wiped and freed on every path (it holds the key).
struct CryptArea {
  CryptArea() : data(new crypt_data) { memset(data.get(), 0, sizeof(crypt_data)); }
  ~CryptArea() { WipeBytes(data.get(), sizeof(crypt_data)); }
  std::unique_ptr<crypt_data> data;
};

}  // namespace

std::string KCrypt::hashPassword(SecretView password, const std::string& salt) const {
  if (Random::Salt2Cktype(salt) != KCRYPT_CKTYPE_YESCRYPT) return std::string();
  // crypt(3) reads the key up to its first zero byte; a password with one
  // inside would be cut short, so it gets no hash.
  if (memchr(password.data(), '\0', password.size()) != nullptr) return std::string();
  CryptArea area;
  errno = 0;
  const char* out = crypt_r(password.c_str(), salt.c_str(), area.data.get());
  if (out == nullptr || out[0] == '*') {
    if (errno == ENOMEM) TORVIC_THROW_ERRNO(KCryptException, errno, "%s", "hashing failed");
    return std::string();
  }
  std::string result(out);
  if (result.compare(0, salt.size(), salt) != 0) return std::string();
  return result;
}

bool KCrypt::verifyPassword(SecretView password, const std::string& salt,
                            const std::string& hash) const {
  std::string computed = hashPassword(password, salt);
  if (computed.empty()) return false;
  return ConstantTimeEquals(computed, salt + hash);
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace torvic
