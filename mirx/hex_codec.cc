#include "mirx/hex_codec.h"

std::string HexEncode(const void* data, size_t len, HexCase hexCase) {
  std::string out(2 * len, '\0');
  if (len > 0) HexEncode(data, len, &out[0], hexCase);
  return out;
}

std::string HexEncode(const std::string& bytes, HexCase hexCase) {
  return HexEncode(bytes.data(), bytes.size(), hexCase);
}

bool HexDecode(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  out->assign(text.size() / 2, '\0');
  return out->empty() ||
         HexDecode(text.data(), out->size(), reinterpret_cast<unsigned char*>(&(*out)[0]));
}
