#include "mirx/hex_codec.h"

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

std::string HexEncode(const void* data, size_t len, HexCase hexCase) {
  std::string out(2 * len, '\0');
  if (len > 0) HexEncode(data, len, &out[0], hexCase);
  return out;
}

std::string HexEncode(const std::string& bytes, HexCase hexCase) {
  return HexEncode(bytes.data(), bytes.size(), hexCase);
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

bool HexDecode(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  out->assign(text.size() / 2, '\0');
  return out->empty() ||
         HexDecode(text.data(), out->size(), reinterpret_cast<unsigned char*>(&(*out)[0]));
}
