// Hex text of bytes for the NTLM tests, both ways.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_NTLM_TEST_UTIL_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_NTLM_TEST_UTIL_H

#include <string>

namespace torvictest {

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The bytes of hex text; stops at the first character that is no digit.
inline std::string Unhex(const std::string& hex) {
  std::string out;
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace torvictest

#endif
