#include "mirx/conf_string.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirx/grow_buffer.h"
#include "mirx/hex_digits.h"

namespace {

// Decodes the escape sequence at s (s[0] is a backslash, s[1] not the
// terminator): stores its character and returns the sequence length.
size_t DecodeEscape(const char* s, char* out) {
  if (s[1] == 'x') {
    unsigned char byte;
    if (HexDecode(s + 2, 1, &byte)) {
      *out = static_cast<char>(byte);
      return 4;
    }
  }
  *out = static_cast<char>(ZOLTProcessEscape(static_cast<unsigned char>(s[1])));
  return 2;
}

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Quote state of a scan from the start of a string.
struct QuoteScan {
  bool in_double = false;
  bool in_single = false;
  bool open() const { return in_double || in_single; }
  // Feeds the character at `i`, whose escape state is judged on `s`.
  void feed(const char* s, int i) {
    char c = s[i];
    if (c != '"' && c != '\'') return;
    if (ZOLTIsEscaped(s, i)) return;
    if (c == '"' && !in_single) in_double = !in_double;
    if (c == '\'' && !in_double) in_single = !in_single;
  }
};

bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

char* ZOLTStringInsert(char* string, const char* text, int position) {
  if (string == nullptr || text == nullptr || position < 0) return string;
  size_t length = strlen(string);
  if (static_cast<size_t>(position) > length) return string;
  size_t add = strlen(text);
  memmove(string + position + add, string + position, length - position + 1);
  memcpy(string + position, text, add);
  return string;
}

char* ZOLTStringShift(char* string, int count) {
  if (string == nullptr || count <= 0) return string;
  size_t length = strlen(string);
  if (static_cast<size_t>(count) >= length) {
    string[0] = '\0';
  } else {
    memmove(string, string + count, length - count + 1);
  }
  return string;
}

int ZOLTIsEscaped(const char* string, int position) {
  if (string == nullptr) return 0;
  int length = static_cast<int>(strlen(string));
  if (position == -1) position = length;
  if (position <= 0) return 0;
  if (position > length) position = length;
  int backslashes = 0;
  for (int i = position - 1; i >= 0 && string[i] == '\\'; --i) ++backslashes;
  return backslashes % 2;
}

int ZOLTIsQuoted(const char* string, int position) {
  if (string == nullptr) return 0;
  int length = static_cast<int>(strlen(string));
  int last = position < 0 || position >= length ? length - 1 : position;
  QuoteScan scan;
  for (int i = 0; i <= last; ++i) scan.feed(string, i);
  return scan.open() ? 1 : 0;
}

char* ZOLTRemoveEscapes(char* string) {
  if (string == nullptr) return string;
  // Scans sequence by sequence, so a character that replaced a sequence (or a
  // quote escaped inside a quoted region) never opens or closes a region.
  size_t r = 0, w = 0;
  bool in_double = false, in_single = false;
  while (string[r] != '\0') {
    char c = string[r];
    if (c == '\\' && string[r + 1] != '\0') {
      if (in_double || in_single) {
        string[w++] = string[r++];
        string[w++] = string[r++];
      } else {
        char out;
        r += DecodeEscape(string + r, &out);
        string[w++] = out;
        if (out == '\0') return string;
      }
      continue;
    }
    if (c == '"' && !in_single) in_double = !in_double;
    if (c == '\'' && !in_double) in_single = !in_single;
    string[w++] = string[r++];
  }
  string[w] = '\0';
  return string;
}

char* ZOLTRemoveQuotes(char* string, int /*flag*/) {
  if (string == nullptr) return string;
  size_t r = 0, w = 0;
  enum { kNone, kDouble, kSingle } state = kNone;
  while (string[r] != '\0') {
    char c = string[r];
    if (c == '\\' && string[r + 1] != '\0') {
      if (state == kDouble) {
        // Inside double quotes a sequence becomes its character; a character
        // made this way never counts as an escape for what follows.
        char out;
        r += DecodeEscape(string + r, &out);
        string[w++] = out;
      } else {
        string[w++] = string[r++];
        string[w++] = string[r++];
      }
      continue;
    }
    if (c == '"' && state != kSingle) {
      state = state == kDouble ? kNone : kDouble;
      ++r;
      continue;
    }
    if (c == '\'' && state != kDouble) {
      state = state == kSingle ? kNone : kSingle;
      ++r;
      continue;
    }
    string[w++] = string[r++];
  }
  string[w] = '\0';
  return string;
}

char* ZOLTUnescapeValue(char* string, int flag) {
  if (string == nullptr) return string;
  int length = static_cast<int>(strlen(string));
  if (length < 2) return string;
  char quote = string[0];
  if (quote != '"' && quote != '\'') return string;
  for (int i = 1; i < length; ++i) {
    if (string[i] == quote && !ZOLTIsEscaped(string, i)) {
      if (i == length - 1) ZOLTRemoveQuotes(string, flag);
      break;
    }
  }
  return string;
}

char* ZOLTRemoveWhiteSpaces(char* string) {
  if (string == nullptr) return string;
  size_t r = 0, w = 0;
  bool in_double = false, in_single = false, folded = false;
  while (string[r] != '\0') {
    char c = string[r];
    if (c == '\\' && string[r + 1] != '\0') {
      // An escaped character is never white space or a quote.
      string[w++] = string[r++];
      string[w++] = string[r++];
      folded = false;
      continue;
    }
    bool quoted = in_double || in_single;
    if (c == '"' && !in_single) in_double = !in_double;
    if (c == '\'' && !in_double) in_single = !in_single;
    if (!quoted && IsSpace(c)) {
      if (w > 0 && !folded) {
        string[w++] = ' ';
        folded = true;
      }
      ++r;
      continue;
    }
    string[w++] = string[r++];
    folded = false;
  }
  string[w] = '\0';
  if (w > 0 && folded && !ZOLTIsEscaped(string, static_cast<int>(w - 1))) string[w - 1] = '\0';
  return string;
}

char* ZOLTReplaceSpecials(char* string) {
  if (string == nullptr) return string;
  size_t r = 0, w = 0;
  while (string[r] != '\0') {
    if (string[r] == '\\' && string[r + 1] != '\0') {
      char next = string[r + 1];
      if (strchr("tnrvf", next) != nullptr) {
        string[w++] = static_cast<char>(ZOLTProcessEscape(next));
      } else {
        string[w++] = '\\';
        string[w++] = next;
      }
      r += 2;
      continue;
    }
    string[w++] = string[r++];
  }
  string[w] = '\0';
  return string;
}

char* ZOLTTrimWhiteSpace(char* string) {
  if (string == nullptr) return string;
  size_t length = strlen(string);
  size_t begin = 0;
  while (begin < length && IsSpace(string[begin])) ++begin;
  if (begin == length) return string;  // empty or only white space: unchanged
  size_t end = length;
  while (end > begin && IsSpace(string[end - 1])) --end;
  memmove(string, string + begin, end - begin);
  string[end - begin] = '\0';
  return string;
}

int ZOLTIsFileReference(const char* string) {
  if (string == nullptr) return 0;
  const char* want = "file:";
  for (const char* p = string; *want != '\0'; ++p) {
    if (*p == '\\') continue;
    if (*p != *want) return 0;
    ++want;
  }
  return 1;
}

char* ZOLTGetFileNameFromFileReference(char* string) {
  if (string == nullptr) return string;
  ZOLTRemoveEscapes(string);
  if (ZOLTIsFileReference(string)) {
    ZOLTStringShift(string, 5);
    ZOLTTrimWhiteSpace(string);
  }
  return string;
}

char* ZOLTEscapeValue(char** holder, int dollar, int keep) {
  if (holder == nullptr || *holder == nullptr) return holder == nullptr ? nullptr : *holder;
  const char* s = *holder;
  size_t length = strlen(s);
  bool quote_mode = strchr(s, ' ') != nullptr;
  GrowBuffer out;
  NewGrowBuffer(&out, static_cast<uint32_t>(length < 256 ? 512 : length * 2 + 8));
  bool ok = true;
  auto put = [&](char c) { ok = ok && GrowBufPutc(&out, c) != nullptr; };
  auto putmem = [&](const char* p, size_t n) { ok = ok && GrowBufPutmem(&out, n, p) != nullptr; };

  if (quote_mode) put('"');
  size_t i = 0;
  while (i < length && ok) {
    char c = s[i];
    switch (c) {
      case '\t': putmem("\\t", 2); ++i; continue;
      case '\n': putmem("\\n", 2); ++i; continue;
      case '\v': putmem("\\v", 2); ++i; continue;
      case '\f': putmem("\\f", 2); ++i; continue;
      case '\r': putmem("\\r", 2); ++i; continue;
      case '"':
      case '\'':
      case '\\':
        put('\\');
        put(c);
        ++i;
        continue;
      case ',':
        if (!quote_mode) put('\\');
        put(c);
        ++i;
        continue;
      default:
        break;
    }
    if (c != '$') {
      put(c);
      ++i;
      continue;
    }
    if (dollar) {
      putmem("\\$", 2);
      ++i;
      continue;
    }
    if (i + 1 == length || s[i + 1] == '$') {
      if (keep) {
        put('$');
        ++i;
        if (i < length) {
          put('$');
          ++i;
        }
      } else {
        // A doubled (or a final) dollar sign becomes an escaped one.
        putmem("\\$", 2);
        i += i + 1 == length ? 1 : 2;
      }
      continue;
    }
    const char* close = strchr(s + i + 1, '$');
    if (close == nullptr) {
      putmem(s + i, length - i);  // an unclosed reference: the rest stays
      break;
    }
    size_t close_at = static_cast<size_t>(close - s);
    if (keep) {
      putmem(s + i, close_at + 1 - i);
      i = close_at + 1;
      continue;
    }
    putmem(s + i, close_at - i);  // "$name" without its closing "$"
    i = close_at + 1;
    if (i < length && IsNameChar(s[i])) {
      // Keeps the name's end when the value is read again.
      char hex[5];
      putmem(ZOLTEscapeToHex(static_cast<unsigned char>(s[i]), hex), 4);
      ++i;
    }
  }
  if (quote_mode) put('"');
  put('\0');
  if (!ok) {
    GrowBufFree(&out, 0);
    return *holder;
  }
  char* escaped = GrowBufRelease(&out);
  free(*holder);
  *holder = escaped;
  return *holder;
}

char* ZOLTEscapeToHex(int byte, char* buffer) {
  if (buffer == nullptr) return buffer;
  const unsigned char b = static_cast<unsigned char>(byte);
  buffer[0] = '\\';
  buffer[1] = 'x';
  HexEncode(&b, 1, buffer + 2, HexCase::kUpper);
  buffer[4] = '\0';
  return buffer;
}

int ZOLTIsStringInList(const char* list, const char* token) {
  if (list == nullptr || token == nullptr) return 0;
  const char* q = list;
  for (;;) {
    const char* t = token;
    bool mismatch = false;
    while (*t != '\0') {
      char c = *q;
      size_t advance = 1;
      if (c == '\0' || isTokenDelimiter(static_cast<unsigned char>(c))) {
        mismatch = true;
        break;
      }
      if (c == '\\' && q[1] != '\0') {
        c = static_cast<char>(ZOLTProcessEscape(static_cast<unsigned char>(q[1])));
        advance = 2;
      }
      if (c != *t) {
        mismatch = true;
        break;
      }
      ++t;
      q += advance;
    }
    if (!mismatch && (*q == '\0' || isTokenDelimiter(static_cast<unsigned char>(*q)))) return 1;
    while (*q != '\0' && !isTokenDelimiter(static_cast<unsigned char>(*q))) ++q;
    if (*q == '\0') return 0;
    if (*q == ',') ++q;
    while (ZOLTIsWhiteSpace(static_cast<unsigned char>(*q))) ++q;
    if (*q == '\0') return 0;
  }
}

int ZOLTProcessEscape(int c) {
  switch (c) {
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;
  }
}

int ZOLTIsLineEnd(int c) { return c == '\n' || c == '\f' || c == '\r' ? 1 : 0; }

int ZOLTIsWhiteSpace(int c) { return c == ' ' || c == '\t' || ZOLTIsLineEnd(c) ? 1 : 0; }

int isTokenDelimiter(int c) { return c == ',' || ZOLTIsWhiteSpace(c) ? 1 : 0; }

int ZOLTIsOneOf(int c, const char* set) {
  if (set == nullptr || c == '\0') return 0;
  return strchr(set, c) != nullptr ? 1 : 0;
}

int ZOLTFindFirstOf(const char* string, const char* set, int start) {
  if (string == nullptr || set == nullptr || start < 0) return 0;
  int length = static_cast<int>(strlen(string));
  for (int i = start; i < length; ++i) {
    if (ZOLTIsOneOf(static_cast<unsigned char>(string[i]), set)) return i;
  }
  return length;
}

int ZOLTFindFirstNotOf(const char* string, const char* set, int start) {
  if (string == nullptr || set == nullptr || start < 0) return 0;
  int length = static_cast<int>(strlen(string));
  for (int i = start; i < length; ++i) {
    if (!ZOLTIsOneOf(static_cast<unsigned char>(string[i]), set)) return i;
  }
  return length;
}

char* ZOLTHex2Str(int value, char* buffer, size_t size) {
  if (buffer == nullptr || size <= 8 || value < 0) return buffer;
  snprintf(buffer, size, "%X", static_cast<unsigned>(value));
  return buffer;
}

const char* ZOLTGetSafeCharTime(time_t t) {
  char* text = ctime(&t);
  if (text == nullptr) return "";
  size_t length = strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  return text;
}
