// Text conversion of the directory and of policy files: UTF-16 little-endian
// (two bytes per code unit, low byte first) to UTF-8.
#ifndef OSTREL_PLATFORM_LIBULMO_UNICODE_H
#define OSTREL_PLATFORM_LIBULMO_UNICODE_H

#include <string>

namespace torvic {

// Converts every code unit, NULs included; a surrogate pair becomes one
// four-byte sequence, an unpaired surrogate U+FFFD, and an odd last byte is
// dropped.
std::string UnicodeToUTF8Ordered(const std::string& utf16le);

}  // namespace torvic

#endif
