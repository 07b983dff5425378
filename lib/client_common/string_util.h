// Small string helpers of the client library. All work in place or into the
// caller's buffer; none allocates.
#ifndef OSTREL_LIB_CLIENT_COMMON_STRING_UTIL_H
#define OSTREL_LIB_CLIENT_COMMON_STRING_UTIL_H

#include <stdint.h>

// Upper-/lower-cases `s` in place; returns `s` (null stays null).
char* strupr(char* s);
char* strlwr(char* s);
// Copies `src` to `dst` without its blanks (only ' '); returns `dst`.
char* strcpy_nowhitespaces(char* dst, const char* src);
// Copies `src` to `dst` until the terminator has been copied or `dst` reaches
// `end`; returns the position reached (the copied terminator, or `end`).
char* StringCopy(char* dst, const char* end, const char* src);
// 32-bit integer to a pointer-sized value (sign-extended) and back.
void* Int2Ptr(int32_t value);
int32_t Ptr2Int(const void* ptr);

#endif
