#include "zolt/hex.h"

namespace zolt {

uint8_t HexToUint8(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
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
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = length - 1; i >= 0; --i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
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
