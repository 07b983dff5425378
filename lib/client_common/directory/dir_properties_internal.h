// Helpers shared by the two sources of the directory-client properties reader.
#ifndef OSTREL_LIB_CLIENT_COMMON_DIR_PROPERTIES_INTERNAL_H
#define OSTREL_LIB_CLIENT_COMMON_DIR_PROPERTIES_INTERNAL_H

#include <stdlib.h>

#include "mirx/conf_string.h"

namespace pset {

// A growing malloc'd text, always zero-terminated once it holds anything.
struct Buf {
  char* data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { free(data); }
  bool grow(size_t more);
  bool add(const char* s, size_t n);
  bool put(char c) { return add(&c, 1); }
  // Hands the text over (an empty one when nothing was added); null without memory.
  char* release();
};

inline bool IsLineEnd(int c) { return c == '\n' || c == '\f' || c == '\r'; }
inline bool IsWhitespace(int c) { return c == ' ' || c == '\t' || IsLineEnd(c); }
inline bool IsListSeparator(int c) { return IsWhitespace(c) || c == ','; }
// The character that a backslash followed by `c` stands for.
inline int ProcessEscape(int c) { return ZOLTProcessEscape(c); }

}  // namespace pset

#endif
