#include "zolt/hex.h"

#include "mirx/hex_codec.h"

namespace zolt {

uint8_t HexToUint8(char c) {
  int v = HexDigitValue(c);
  return static_cast<uint8_t>(v < 0 ? 0 : v);
}

void HexToUint8Array(const std::string& hex, unsigned char* out, unsigned int length) {
  const long n = static_cast<long>(hex.size());
  for (unsigned int i = 0; i < length; ++i) {
    long lo = n - 1 - 2 * static_cast<long>(i);
    long hi = lo - 1;
    uint8_t v = 0;
    if (lo >= 0) v = HexToUint8(hex[static_cast<size_t>(lo)]);
    if (hi >= 0) v = static_cast<uint8_t>(v | (HexToUint8(hex[static_cast<size_t>(hi)]) << 4));
    out[i] = v;
  }
}

std::string Uint8ArrayToHex(const unsigned char* bytes, int length) {
  std::string out(2 * static_cast<size_t>(length < 0 ? 0 : length), '\0');
  for (int i = length - 1, at = 0; i >= 0; --i, at += 2) {
    HexEncode(&bytes[i], 1, &out[static_cast<size_t>(at)], HexCase::kUpper);
  }
  return out;
}

uint64_t Uint8ArrayToUint64(const unsigned char* bytes, int length) {
  uint64_t v = 0;
  int n = length < 8 ? length : 8;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

std::string HexToHexEscaped(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out += '\\';
    out.append(hex, i, 2);
  }
  return out;
}

}  // namespace zolt
