// Hexadecimal text of bytes: two digits per byte, high nibble first, bytes
// in the order given. Every encoder and decoder of the system goes through
// these, so that case and error handling are decided in one place.
#ifndef OSTREL_MIRX_HEX_CODEC_H
#define OSTREL_MIRX_HEX_CODEC_H

#include <stddef.h>

#include <string>

enum class HexCase { kLower, kUpper };

// Writes 2 * len digits for the `len` bytes at `data` to `out`; no
// terminator. REQUIRES: `out` has room for 2 * len characters.
void HexEncode(const void* data, size_t len, char* out, HexCase hexCase = HexCase::kLower);
// The same as a string.
std::string HexEncode(const void* data, size_t len, HexCase hexCase = HexCase::kLower);
std::string HexEncode(const std::string& bytes, HexCase hexCase = HexCase::kLower);

// Value of one digit of either case; -1 for any other character.
int HexDigitValue(char c);
// Decodes the 2 * len digits at `text` into `len` bytes at `out`. False when
// one of them is not a digit (`out` is then partly written).
bool HexDecode(const char* text, size_t len, unsigned char* out);
// Decodes all of `text`; false (and `out` unspecified) for an odd count or a
// character that is not a digit.
bool HexDecode(const std::string& text, std::string* out);

#endif
