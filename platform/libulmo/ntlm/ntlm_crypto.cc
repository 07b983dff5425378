#include "platform/libulmo/ntlm/ntlm_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
// OpenSSL 3 keeps single DES only in its deprecated low-level interface.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <stdexcept>

#include "platform/libulmo/ntlm/ntlm_message.h"
#include "ulmo/mlock_alloc.h"

namespace torvic {

namespace {

// MD4 as RFC 1320 states it: 64-byte blocks of sixteen little-endian words,
// three rounds of sixteen steps, the length in bits appended last.
class Md4State {
 public:
  void update(const unsigned char* p, size_t n) {
    bits_ += static_cast<uint64_t>(n) * 8;
    while (n > 0) {
      size_t take = 64 - used_ < n ? 64 - used_ : n;
      memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == 64) {
        transform();
        used_ = 0;
      }
    }
  }
  void finish(unsigned char digest[16]) {
    uint64_t bits = bits_;
    static const unsigned char kPad[64] = {0x80};
    size_t padLength = used_ < 56 ? 56 - used_ : 120 - used_;
    update(kPad, padLength);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(length, 8);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(h_[i] >> (8 * j));
    WipeBytes(block_, sizeof block_);
    WipeBytes(h_, sizeof h_);
  }

 private:
  static uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }
  static uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
  static uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
  static uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

  void transform() {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
      x[i] = static_cast<uint32_t>(block_[4 * i]) | static_cast<uint32_t>(block_[4 * i + 1]) << 8 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 3]) << 24;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    static const int kShift1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
      uint32_t t = a + f(b, c, d) + x[i];
      a = d, d = c, c = b, b = rotl(t, kShift1[i % 4]);
    }
    static const int kShift2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
      int k = (i % 4) * 4 + i / 4;
      uint32_t t = a + g(b, c, d) + x[k] + 0x5A827999u;
      a = d, d = c, c = b, b = rotl(t, kShift2[i % 4]);
    }
    static const int kShift3[4] = {3, 9, 11, 15};
    static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
      uint32_t t = a + h(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u;
      a = d, d = c, c = b, b = rotl(t, kShift3[i % 4]);
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d;
    WipeBytes(x, sizeof x);
  }

  uint32_t h_[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

void AppendUnit(char* out, size_t& at, uint32_t unit) {
  out[at++] = static_cast<char>(unit & 0xFF);
  out[at++] = static_cast<char>(unit >> 8);
}

// A locale whose case mapping covers Unicode, whatever the process's locale
// is; null when the C library has none (then only ASCII is mapped).
locale_t UnicodeLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// The upper-case form of each UTF-16LE code unit of the BMP.
void UpperCaseUtf16le(std::string& s) {
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    uint32_t unit = static_cast<uint8_t>(s[i]) | static_cast<uint32_t>(static_cast<uint8_t>(s[i + 1])) << 8;
    uint32_t upper = unit;
    if (unit >= 'a' && unit <= 'z') {
      upper = unit - 'a' + 'A';
    } else if (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF) && UnicodeLocale() != nullptr) {
      wint_t w = towupper_l(static_cast<wint_t>(unit), UnicodeLocale());
      if (w <= 0xFFFF) upper = static_cast<uint32_t>(w);
    }
    s[i] = static_cast<char>(upper & 0xFF);
    s[i + 1] = static_cast<char>(upper >> 8);
  }
}

}  // namespace

void Md4(const void* data, size_t size, unsigned char digest[16]) {
  Md4State state;
  state.update(static_cast<const unsigned char*>(data), size);
  state.finish(digest);
}

void HmacMd5(const void* key, size_t keySize, const void* data, size_t size,
             unsigned char mac[16]) {
  unsigned int macLength = 16;
  if (HMAC(EVP_md5(), key, static_cast<int>(keySize), static_cast<const unsigned char*>(data), size,
           mac, &macLength) == nullptr) {
    throw std::runtime_error("HMAC-MD5 unavailable");
  }
}

void Rc4(const void* key, size_t keySize, const void* in, size_t size, void* out) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + s[i] + k[static_cast<size_t>(i) % keySize]) & 0xFF;
    unsigned char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  const unsigned char* src = static_cast<const unsigned char*>(in);
  unsigned char* dst = static_cast<unsigned char*>(out);
  unsigned i = 0;
  j = 0;
  for (size_t n = 0; n < size; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    unsigned char t = s[i];
    s[i] = s[j];
    s[j] = t;
    dst[n] = src[n] ^ s[(s[i] + s[j]) & 0xFF];
  }
  WipeBytes(s, sizeof s);
}

size_t Utf8ToUtf16le(const char* utf8, size_t size, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  size_t at = 0;
  size_t i = 0;
  while (i < size) {
    unsigned char c = p[i];
    uint32_t cp = 0xFFFD;
    size_t length = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xF4) {
      size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + need <= size) {
        uint32_t v = c & (0xFF >> (need + 1));
        bool ok = true;
        for (size_t k = 1; k < need; ++k) {
          if ((p[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          length = need;
        }
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendUnit(out, at, 0xD800 + (cp >> 10));
      AppendUnit(out, at, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendUnit(out, at, cp);
    }
    i += length;
  }
  return at;
}

std::string Utf8ToUtf16le(const std::string& utf8) {
  std::string out(2 * utf8.size(), '\0');
  out.resize(Utf8ToUtf16le(utf8.data(), utf8.size(), &out[0]));
  return out;
}

Shredder2 NtOwfV1(SecretView password) {
  Shredder2::string_type unicode(2 * password.size(), '\0');
  size_t n = Utf8ToUtf16le(password.data(), password.size(), &unicode[0]);
  unsigned char digest[16];
  Md4(unicode.data(), n, digest);
  WipeBytes(&unicode[0], unicode.size());
  Shredder2 hash;
  hash.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  WipeBytes(digest, sizeof digest);
  return hash;
}

Shredder2 NtOwfV2(SecretView ntHash, const std::string& user, const std::string& domain) {
  std::string identity = Utf8ToUtf16le(user);
  UpperCaseUtf16le(identity);
  identity += Utf8ToUtf16le(domain);
  unsigned char mac[16];
  HmacMd5(ntHash.data(), ntHash.size(), identity.data(), identity.size(), mac);
  Shredder2 key;
  key.assign(reinterpret_cast<const char*>(mac), sizeof mac);
  WipeBytes(mac, sizeof mac);
  return key;
}

NtlmV2Responses ComputeNtlmV2Responses(SecretView responseKey, const std::string& serverChallenge,
                                       const std::string& clientChallenge, uint64_t fileTime,
                                       const std::string& targetInfo) {
  std::string blob("\x01\x01\0\0\0\0\0\0", 8);
  for (int i = 0; i < 8; ++i) blob += static_cast<char>(fileTime >> (8 * i));
  blob += clientChallenge;
  blob.append(4, '\0');
  blob += targetInfo;
  blob.append(4, '\0');

  NtlmV2Responses out;
  unsigned char mac[16];
  std::string input = serverChallenge + blob;
  HmacMd5(responseKey.data(), responseKey.size(), input.data(), input.size(), mac);
  std::string ntProofStr(reinterpret_cast<const char*>(mac), sizeof mac);
  out.ntResponse = ntProofStr + blob;

  input = serverChallenge + clientChallenge;
  HmacMd5(responseKey.data(), responseKey.size(), input.data(), input.size(), mac);
  out.lmResponse = std::string(reinterpret_cast<const char*>(mac), sizeof mac) + clientChallenge;

  HmacMd5(responseKey.data(), responseKey.size(), ntProofStr.data(), ntProofStr.size(), mac);
  out.sessionBaseKey.assign(reinterpret_cast<const char*>(mac), sizeof mac);
  WipeBytes(mac, sizeof mac);
  return out;
}

void Md5(const void* data, size_t size, unsigned char digest[16]) {
  unsigned int n = 16;
  if (EVP_Digest(data, size, digest, &n, EVP_md5(), nullptr) != 1 || n != 16) {
    throw std::runtime_error("MD5 failed");
  }
}

namespace {

// Single DES of one block under a 7-byte key spread over eight bytes (the
// low bit of each is parity, which DES ignores).
void DesBlock(const unsigned char key7[7], const unsigned char in[8], unsigned char out[8]) {
  DES_cblock key;
  key[0] = key7[0];
  key[1] = static_cast<unsigned char>(key7[0] << 7 | key7[1] >> 1);
  key[2] = static_cast<unsigned char>(key7[1] << 6 | key7[2] >> 2);
  key[3] = static_cast<unsigned char>(key7[2] << 5 | key7[3] >> 3);
  key[4] = static_cast<unsigned char>(key7[3] << 4 | key7[4] >> 4);
  key[5] = static_cast<unsigned char>(key7[4] << 3 | key7[5] >> 5);
  key[6] = static_cast<unsigned char>(key7[5] << 2 | key7[6] >> 6);
  key[7] = static_cast<unsigned char>(key7[6] << 1);
  DES_set_odd_parity(&key);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  DES_cblock block;
  memcpy(block, in, 8);
  DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
  memcpy(out, block, 8);
  WipeBytes(key, sizeof key);
  WipeBytes(&schedule, sizeof schedule);
}

}  // namespace

Shredder2 LmOwfV1(SecretView password) {
  unsigned char upper[14] = {0};
  for (size_t i = 0; i < password.size() && i < sizeof upper; ++i) {
    unsigned char c = static_cast<unsigned char>(password.data()[i]);
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  }
  static const unsigned char kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  unsigned char hash[16];
  DesBlock(upper, kMagic, hash);
  DesBlock(upper + 7, kMagic, hash + 8);
  Shredder2 out;
  out.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  WipeBytes(upper, sizeof upper);
  WipeBytes(hash, sizeof hash);
  return out;
}

std::string Desl(SecretView key, const std::string& data) {
  unsigned char k[21] = {0};
  memcpy(k, key.data(), key.size() < 16 ? key.size() : 16);
  unsigned char out[24];
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  DesBlock(k, in, out);
  DesBlock(k + 7, in, out + 8);
  DesBlock(k + 14, in, out + 16);
  WipeBytes(k, sizeof k);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

NtlmV1Responses ComputeNtlmV1Responses(SecretView password, const std::string& serverChallenge,
                                       const std::string& clientChallenge, uint32_t flags,
                                       bool lmResponse) {
  NtlmV1Responses out;
  Shredder2 ntHash = NtOwfV1(password);
  Shredder2 lmHash = LmOwfV1(password);
  unsigned char digest[16];
  const bool ess = flags & NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY;
  if (ess) {
    std::string both = serverChallenge + clientChallenge;
    Md5(both.data(), both.size(), digest);
    out.ntResponse = Desl(ntHash.view(), std::string(reinterpret_cast<const char*>(digest), 8));
    out.lmResponse = clientChallenge + std::string(16, '\0');
  } else {
    out.ntResponse = Desl(ntHash.view(), serverChallenge);
    out.lmResponse = lmResponse ? Desl(lmHash.view(), serverChallenge) : out.ntResponse;
  }
  Md4(ntHash.data(), ntHash.size(), digest);
  out.sessionBaseKey.assign(reinterpret_cast<const char*>(digest), 16);

  if (ess) {
    std::string input = serverChallenge + out.lmResponse.substr(0, 8);
    HmacMd5(out.sessionBaseKey.data(), out.sessionBaseKey.size(), input.data(), input.size(),
            digest);
    out.keyExchangeKey.assign(reinterpret_cast<const char*>(digest), 16);
  } else if (flags & NTLMSSP_NEGOTIATE_LM_KEY) {
    const unsigned char* lm = reinterpret_cast<const unsigned char*>(lmHash.data());
    const unsigned char* response = reinterpret_cast<const unsigned char*>(out.lmResponse.data());
    unsigned char second[7] = {lm[7], 0xBD, 0xBD, 0xBD, 0xBD, 0xBD, 0xBD};
    DesBlock(lm, response, digest);
    DesBlock(second, response, digest + 8);
    out.keyExchangeKey.assign(reinterpret_cast<const char*>(digest), 16);
  } else if (flags & NTLMSSP_REQUEST_NON_NT_SESSION_KEY) {
    std::string key(lmHash.data(), 8);
    key.append(8, '\0');
    out.keyExchangeKey.assign(key.data(), key.size());
    WipeBytes(&key[0], key.size());
  } else {
    out.keyExchangeKey = out.sessionBaseKey;
  }
  WipeBytes(digest, sizeof digest);
  return out;
}

uint64_t UnixToFileTime(time_t t) {
  return static_cast<uint64_t>(static_cast<int64_t>(t)) * 10000000u + 116444736000000000ull;
}

}  // namespace torvic
