// Hexadecimal conversions. Byte arrays are little-endian: element 0 is the
// least significant byte.
#ifndef OSTREL_ZOLT_HEX_H
#define OSTREL_ZOLT_HEX_H

#include <stdint.h>

#include <string>

namespace zolt {

// Value of one hexadecimal digit; 0 for any other character.
uint8_t HexToUint8(char c);
// Fills `length` bytes from the end of `hex` (byte 0 from the last two
// digits); missing digits count as 0.
void HexToUint8Array(const std::string& hex, unsigned char* out, unsigned int length);
// Two upper-case digits per byte, from the last byte down to byte 0.
std::string Uint8ArrayToHex(const unsigned char* bytes, int length);
// The bytes as a little-endian number; only bytes 0 to 7 count.
uint64_t Uint8ArrayToUint64(const unsigned char* bytes, int length);
// A backslash before every pair of characters: "0a1b" gives "\0a\1b".
std::string HexToHexEscaped(const std::string& hex);

}  // namespace zolt

#endif
