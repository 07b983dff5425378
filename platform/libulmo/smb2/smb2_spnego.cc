#include "platform/libulmo/smb2/smb2_spnego.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stddef.h>

#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kSpnegoOid[] = "\x06\x06\x2b\x06\x01\x05\x05\x02";
const char kNtlmsspOid[] = "\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a";

std::string Tlv(uint8_t tag, const std::string& content) {
  std::string t(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    t += static_cast<char>(n);
  } else {
    int bytes = n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1;
    t += static_cast<char>(0x80 | bytes);
    for (int i = bytes - 1; i >= 0; --i) t += static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  return t + content;
}

const char kClientSignMagic[] = "session key to client-to-server signing key magic constant";
const char kClientSealMagic[] = "session key to client-to-server sealing key magic constant";

std::string MechTypes() { return Tlv(0x30, std::string(kNtlmsspOid, sizeof kNtlmsspOid - 1)); }

// MD5 of the key and the magic text with its terminating zero.
void SubKey(SecretView key, const char* magic, size_t magicSize, unsigned char out[16]) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned int n = 0;
  bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(md, key.data(), key.size()) == 1 &&
            EVP_DigestUpdate(md, magic, magicSize) == 1 && EVP_DigestFinal_ex(md, out, &n) == 1 && n == 16;
  EVP_MD_CTX_free(md);
  if (!ok) TORVIC_THROW(torvic::SMBException, 0, "%s", "SPNEGO: MD5 refused by OpenSSL");
}

[[noreturn]] void Bad(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "SPNEGO answer: %s", what);
}

// One DER element at `at` of the bytes up to `end`: its tag, and its
// content as [start, start + length). Moves `at` past the element.
struct Element {
  uint8_t tag = 0;
  size_t start = 0;
  size_t length = 0;
};
Element Next(const std::string& d, size_t& at, size_t end) {
  if (end - at < 2) Bad("cut short");
  Element e;
  e.tag = static_cast<uint8_t>(d[at]);
  uint8_t first = static_cast<uint8_t>(d[at + 1]);
  at += 2;
  uint64_t length = first;
  if (first & 0x80) {
    size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > 4) Bad("length of unsupported form");
    if (end - at < bytes) Bad("length cut short");
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<uint8_t>(d[at++]);
  }
  if (length > end - at) Bad("element beyond its container");
  e.start = at;
  e.length = static_cast<size_t>(length);
  at += e.length;
  return e;
}

}  // namespace

std::string SpnegoInitToken(const std::string& mechToken) {
  std::string mechTypes = Tlv(0xA0, MechTypes());
  std::string init = Tlv(0x30, mechTypes + Tlv(0xA2, Tlv(0x04, mechToken)));
  return Tlv(0x60, std::string(kSpnegoOid, sizeof kSpnegoOid - 1) + Tlv(0xA0, init));
}

std::string SpnegoResponseToken(const std::string& mechToken, const std::string& mechListMic) {
  std::string fields = Tlv(0xA2, Tlv(0x04, mechToken));
  if (!mechListMic.empty()) fields += Tlv(0xA3, Tlv(0x04, mechListMic));
  return Tlv(0xA1, Tlv(0x30, fields));
}

std::string SpnegoNtlmMechListMic(SecretView exportedSessionKey, bool keyExchange) {
  unsigned char signKey[16], sealKey[16], mac[16];
  SubKey(exportedSessionKey, kClientSignMagic, sizeof kClientSignMagic, signKey);
  SubKey(exportedSessionKey, kClientSealMagic, sizeof kClientSealMagic, sealKey);
  const std::string input = std::string(4, '\0') + MechTypes();  // sequence number 0
  HmacMd5(signKey, sizeof signKey, input.data(), input.size(), mac);
  if (keyExchange) Rc4(sealKey, sizeof sealKey, mac, 8, mac);
  std::string signature("\1\0\0\0", 4);
  signature.append(reinterpret_cast<const char*>(mac), 8);
  signature.append(4, '\0');
  OPENSSL_cleanse(signKey, sizeof signKey);
  OPENSSL_cleanse(sealKey, sizeof sealKey);
  return signature;
}

SpnegoAnswer ReadSpnegoAnswer(const std::string& token) {
  size_t at = 0;
  Element outer = Next(token, at, token.size());
  if (outer.tag != 0xA1) Bad("not a NegTokenResp");
  at = outer.start;
  Element seq = Next(token, at, outer.start + outer.length);
  if (seq.tag != 0x30) Bad("NegTokenResp without its sequence");
  SpnegoAnswer answer;
  at = seq.start;
  const size_t end = seq.start + seq.length;
  while (at < end) {
    Element field = Next(token, at, end);
    size_t in = field.start;
    const size_t fieldEnd = field.start + field.length;
    switch (field.tag) {
      case 0xA0: {
        Element state = Next(token, in, fieldEnd);
        if (state.tag != 0x0A || state.length != 1) Bad("negState not a one-byte enumeration");
        answer.state = static_cast<uint8_t>(token[state.start]);
        break;
      }
      case 0xA2: {
        Element octets = Next(token, in, fieldEnd);
        if (octets.tag != 0x04) Bad("responseToken not an octet string");
        answer.responseToken = token.substr(octets.start, octets.length);
        break;
      }
      default:  // supportedMech, mechListMIC
        break;
    }
  }
  return answer;
}

}  // namespace torvic
