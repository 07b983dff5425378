#include "platform/libulmo/torvic_random.h"

#include <crypt.h>
#include <errno.h>
#include <string.h>

#include "ulmo/torvic_exception.h"
#include "mirx/random.h"

namespace torvic {

namespace {

// yescrypt cost: libxcrypt's default (about 16 MiB and some tens of
// milliseconds per hash).
constexpr unsigned long kYescryptCost = 0;
constexpr size_t kSaltEntropy = 32;
const char kYescryptPrefix[] = "$y$";

const char kUpper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
const char kLower[] = "abcdefghijkmnopqrstuvwxyz";
const char kDigit[] = "23456789";
const char kPunct[] = "!#%+-.:=?@_~";

// A uniform index below `n` (rejection sampling, no modulo bias).
size_t UniformBelow(size_t n) {
  const uint32_t limit = UINT32_MAX - (UINT32_MAX % static_cast<uint32_t>(n));
  uint32_t v;
  do {
    Random::Fill(&v, sizeof v);
  } while (v >= limit);
  return v % n;
}

}  // namespace

void Random::Fill(void* buf, size_t len) {
  if (QhnSecureRandom(buf, len) != 0)
    TORVIC_THROW_ERRNO(SystemException, errno, "%s", "getrandom failed");
}

Shredder Random::Generate(int count) {
  if (count <= 0) return Shredder();
  Shredder out(std::string(static_cast<size_t>(count), '\0'));
  Fill(const_cast<char*>(out.data()), out.size());
  return out;
}

Shredder Random::newPassword() {
  const char* sets[] = {kUpper, kLower, kDigit, kPunct};
  const size_t kLen = 32;
  Shredder pw(std::string(kLen, '\0'));
  char* p = const_cast<char*>(pw.data());
  std::string all = std::string(kUpper) + kLower + kDigit + kPunct;
  for (size_t i = 0; i < kLen; ++i) {
    const char* set = i < 4 ? sets[i] : all.c_str();
    p[i] = set[UniformBelow(strlen(set))];
  }
  // Shuffle so the guaranteed kinds are not always at the front.
  for (size_t i = kLen - 1; i > 0; --i) {
    size_t j = UniformBelow(i + 1);
    char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
  return pw;
}

std::string Random::SHA256Salt() {
  unsigned char entropy[kSaltEntropy];
  Fill(entropy, sizeof entropy);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* s = crypt_gensalt_rn(kYescryptPrefix, kYescryptCost,
                                   reinterpret_cast<const char*>(entropy), sizeof entropy,
                                   setting, sizeof setting);
  explicit_bzero(entropy, sizeof entropy);
  if (s == nullptr) TORVIC_THROW_ERRNO(KCryptException, errno, "%s", "cannot make a salt");
  return std::string(s);
}

int Random::Salt2Cktype(const std::string& salt) {
  if (salt.compare(0, strlen(kYescryptPrefix), kYescryptPrefix) == 0 &&
      salt.find('$', strlen(kYescryptPrefix)) != std::string::npos)
    return KCRYPT_CKTYPE_YESCRYPT;
  return KCRYPT_CKTYPE_LEGACY;
}

}  // namespace torvic
