#include "platform/libulmo/krb5/kcrypt.h"

#include <crypt.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <string.h>

#include <memory>

#include "mirx/hex_codec.h"
#include "platform/libulmo/torvic_random.h"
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

// Key usages of the cache encryption (application range of RFC 4120).
constexpr krb5_keyusage kUsageData = 1026;
constexpr krb5_keyusage kUsageDigest = 1027;

[[noreturn]] void Fail(krb5_context ctx, krb5_error_code code, const char* what) {
  const char* msg = ctx != nullptr ? krb5_get_error_message(ctx, code) : nullptr;
  std::string text = std::string(what) + ": " + (msg ? msg : "Kerberos error");
  if (msg != nullptr) krb5_free_error_message(ctx, msg);
  throw KCryptException(code, text.c_str(), __FILE__, __LINE__, "KCryptException");
}

}  // namespace

KCrypt::~KCrypt() {
  clearKey();
  if (ctx_ != nullptr) krb5_free_context(ctx_);
}

void KCrypt::clearKey() {
  mlock_free(key_.contents);
  key_ = krb5_keyblock{};
}

void KCrypt::setEncType(const std::string& name, const std::string& keyText) {
  if (ctx_ == nullptr) {
    krb5_error_code code = krb5_init_context(&ctx_);
    if (code != 0) {
      ctx_ = nullptr;
      Fail(nullptr, code, "no Kerberos context for the cache encryption");
    }
  }
  krb5_enctype type = 0;
  if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0 ||
      !krb5_c_valid_enctype(type)) {
    std::string text = "unknown encryption type " + name;
    throw KCryptException(KRB5_BAD_ENCTYPE, text.c_str(), __FILE__, __LINE__,
                          "KCryptException");
  }
  krb5_keyblock made = {};
  krb5_error_code code;
  if (keyText.empty()) {
    code = krb5_c_make_random_key(ctx_, type, &made);
  } else {
    krb5_data pass = {0, static_cast<unsigned int>(keyText.size()),
                      const_cast<char*>(keyText.data())};
    krb5_data salt = {0, 12, const_cast<char*>("ostrel-cache")};
    code = krb5_c_string_to_key(ctx_, type, &pass, &salt, &made);
  }
  if (code != 0) Fail(ctx_, code, "cannot make a cache key");
  const unsigned int length = made.length;
  void* locked = mlock_malloc(length);
  if (locked == nullptr) {
    krb5_free_keyblock_contents(ctx_, &made);
    throw std::bad_alloc();
  }
  memcpy(locked, made.contents, length);
  krb5_free_keyblock_contents(ctx_, &made);  // zeroes its copy
  clearKey();
  key_.magic = KV5M_KEYBLOCK;
  key_.enctype = type;
  key_.length = length;
  key_.contents = static_cast<krb5_octet*>(locked);
}

std::string KCrypt::encrypt(const std::string& plain) const {
  if (!hasKey()) {
    throw KCryptException(KRB5_BAD_ENCTYPE, "no cache key", __FILE__, __LINE__,
                          "KCryptException");
  }
  if (plain.size() > 0x7fffffffu) Fail(ctx_, EOVERFLOW, "cache entry too large");
  size_t len = 0;
  krb5_error_code code = krb5_c_encrypt_length(ctx_, key_.enctype, plain.size(), &len);
  if (code != 0) Fail(ctx_, code, "cache encryption");
  std::string out(len, '\0');
  krb5_data in = {0, static_cast<unsigned int>(plain.size()), const_cast<char*>(plain.data())};
  krb5_enc_data enc = {};
  enc.ciphertext.length = static_cast<unsigned int>(len);
  enc.ciphertext.data = &out[0];
  code = krb5_c_encrypt(ctx_, &key_, kUsageData, nullptr, &in, &enc);
  if (code != 0) Fail(ctx_, code, "cache encryption");
  out.resize(enc.ciphertext.length);
  return out;
}

bool KCrypt::decrypt(const std::string& sealed, std::string* plain) const {
  if (!hasKey() || sealed.empty() || sealed.size() > 0x7fffffffu) return false;
  krb5_enc_data enc = {};
  enc.enctype = key_.enctype;
  enc.ciphertext.length = static_cast<unsigned int>(sealed.size());
  enc.ciphertext.data = const_cast<char*>(sealed.data());
  std::string out(sealed.size(), '\0');
  krb5_data data = {0, static_cast<unsigned int>(out.size()), &out[0]};
  if (krb5_c_decrypt(ctx_, &key_, kUsageData, nullptr, &enc, &data) != 0) return false;
  out.resize(data.length);
  plain->swap(out);
  return true;
}

std::string KCrypt::digest(const std::string& text) const {
  if (!hasKey()) {
    throw KCryptException(KRB5_BAD_ENCTYPE, "no cache key", __FILE__, __LINE__,
                          "KCryptException");
  }
  krb5_data in = {0, static_cast<unsigned int>(text.size()), const_cast<char*>(text.data())};
  krb5_checksum sum = {};
  // Type 0: the keyed checksum that belongs to the key's encryption type.
  krb5_error_code code = krb5_c_make_checksum(ctx_, 0, &key_, kUsageDigest, &in, &sum);
  if (code != 0) Fail(ctx_, code, "cache key digest");
  std::string out = HexEncode(sum.contents, sum.length);
  krb5_free_checksum_contents(ctx_, &sum);
  return out;
}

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
