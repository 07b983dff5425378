#include "lib/client_common/string_util.h"

#include <ctype.h>

char* strupr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

char* strlwr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

char* strcpy_nowhitespaces(char* dst, const char* src) {
  if (!dst || !src) return dst;
  char* d = dst;
  for (; *src; ++src)
    if (*src != ' ') *d++ = *src;
  *d = '\0';
  return dst;
}

char* StringCopy(char* dst, const char* end, const char* src) {
  if (!dst || !src) return dst;
  while (dst < end) {
    *dst = *src;
    if (*src == '\0') return dst;
    ++dst;
    ++src;
  }
  return dst;
}

void* Int2Ptr(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

int32_t Ptr2Int(const void* ptr) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr)); }
