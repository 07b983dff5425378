// Bounds-safe string helpers and character classes that accept any int.
#ifndef OSTREL_MIRX_SAFE_STRING_H
#define OSTREL_MIRX_SAFE_STRING_H

#include <stddef.h>

// Index of the first `c` among at most size - 1 characters, stopping after the
// terminator (c may be the terminator); -1 when absent or the string is null.
int SafeStrnChr(const char* string, size_t size, int c);
// strncmp; a null string equals a null or empty one; null sorts before a
// non-empty string.
int SafeStrnCmp(const char* a, const char* b, size_t n);
// Copies at most size - 1 characters and always terminates; a null source or a
// size <= 1 gives ""; null when the destination is null.
char* SafeStrnCpy(char* destination, const char* source, size_t size);
// A malloc'd copy (a null string is copied as ""); null when memory runs out.
char* SafeStrDup(const char* string);

int SafeToLower(int c);
int SafeToUpper(int c);
// 1 for a non-empty string of decimal digits only.
int IsDigitStr(const char* string);

// The C library's class of that name for c from -1 to 255; 0 otherwise.
int IsSpaceChar(int c);
int IsAlnumChar(int c);
int IsAlphaChar(int c);
int IsCntrlChar(int c);
int IsDigitChar(int c);
int IsLowerChar(int c);
int IsGraphChar(int c);
int IsPrintChar(int c);
int IsPunctChar(int c);
int IsUpperChar(int c);
int IsXdigitChar(int c);

#endif
