// Hexadecimal text of bytes as std::string, over the buffer forms of
// hex_digits.h (included, so that callers need only this header).
#ifndef OSTREL_MIRX_HEX_CODEC_H
#define OSTREL_MIRX_HEX_CODEC_H

#include <stddef.h>

#include <string>

#include "mirx/hex_digits.h"

// The digits of the `len` bytes at `data`, or of `bytes`.
std::string HexEncode(const void* data, size_t len, HexCase hexCase = HexCase::kLower);
std::string HexEncode(const std::string& bytes, HexCase hexCase = HexCase::kLower);

// Decodes all of `text`; false (and `out` unspecified) for an odd count or a
// character that is not a digit.
bool HexDecode(const std::string& text, std::string* out);

#endif
