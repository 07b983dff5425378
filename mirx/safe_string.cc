#include "mirx/safe_string.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool InClassRange(int c) { return c >= -1 && c <= 255; }

}  // namespace

int SafeStrnChr(const char* string, size_t size, int c) {
  if (string == nullptr) return -1;
  char wanted = static_cast<char>(c);
  for (size_t i = 0; i + 1 < size; ++i) {
    if (string[i] == wanted) return static_cast<int>(i);
    if (string[i] == '\0') break;
  }
  return -1;
}

int SafeStrnCmp(const char* a, const char* b, size_t n) {
  if (a == nullptr) return (b == nullptr || *b == '\0') ? 0 : -1;
  if (b == nullptr) return *a == '\0' ? 0 : 1;
  return strncmp(a, b, n);
}

char* SafeStrnCpy(char* destination, const char* source, size_t size) {
  if (destination == nullptr) return nullptr;
  if (size == 0) return destination;  // no room even for the terminator
  if (source == nullptr || size <= 1) {
    destination[0] = '\0';
    return destination;
  }
  size_t i = 0;
  for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

char* SafeStrDup(const char* string) { return strdup(string == nullptr ? "" : string); }

int SafeToLower(int c) { return c >= 0 && c <= 255 ? tolower(c) : c; }
int SafeToUpper(int c) { return c >= 0 && c <= 255 ? toupper(c) : c; }

int IsDigitStr(const char* string) {
  if (string == nullptr || *string == '\0') return 0;
  for (; *string != '\0'; ++string) {
    if (*string < '0' || *string > '9') return 0;
  }
  return 1;
}

#define MIRX_CHAR_CLASS(name, fn) \
  int name(int c) { return InClassRange(c) && fn(c) ? 1 : 0; }

MIRX_CHAR_CLASS(IsSpaceChar, isspace)
MIRX_CHAR_CLASS(IsAlnumChar, isalnum)
MIRX_CHAR_CLASS(IsAlphaChar, isalpha)
MIRX_CHAR_CLASS(IsCntrlChar, iscntrl)
MIRX_CHAR_CLASS(IsDigitChar, isdigit)
MIRX_CHAR_CLASS(IsLowerChar, islower)
MIRX_CHAR_CLASS(IsGraphChar, isgraph)
MIRX_CHAR_CLASS(IsPrintChar, isprint)
MIRX_CHAR_CLASS(IsPunctChar, ispunct)
MIRX_CHAR_CLASS(IsUpperChar, isupper)
MIRX_CHAR_CLASS(IsXdigitChar, isxdigit)

#undef MIRX_CHAR_CLASS
