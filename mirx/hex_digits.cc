#include "mirx/hex_digits.h"

namespace {

const char kLowerDigits[] = "0123456789abcdef";
const char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

void HexEncode(const void* data, size_t len, char* out, HexCase hexCase) {
  const char* digits = hexCase == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexDecode(const char* text, size_t len, unsigned char* out) {
  for (size_t i = 0; i < len; ++i) {
    int hi = HexDigitValue(text[2 * i]);
    int lo = hi < 0 ? -1 : HexDigitValue(text[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}
