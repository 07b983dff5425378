// Hexadecimal text of bytes: two digits per byte, high nibble first, bytes
// in the order given. Every encoder and decoder of the system goes through
// these, so that case and error handling are decided in one place. This is
// the form on caller buffers, which the name-service module carries (no C++
// runtime); hex_codec.h adds the std::string forms.
#ifndef OSTREL_MIRX_HEX_DIGITS_H
#define OSTREL_MIRX_HEX_DIGITS_H

#include <stddef.h>

enum class HexCase { kLower, kUpper };

// Writes 2 * len digits for the `len` bytes at `data` to `out`; no
// terminator. REQUIRES: `out` has room for 2 * len characters.
void HexEncode(const void* data, size_t len, char* out, HexCase hexCase = HexCase::kLower);

// Value of one digit of either case; -1 for any other character.
int HexDigitValue(char c);
// Decodes the 2 * len digits at `text` into `len` bytes at `out`. False when
// one of them is not a digit (`out` is then partly written).
bool HexDecode(const char* text, size_t len, unsigned char* out);

#endif
