// String and number utilities of the framework.
//
// All functions are stateless and reentrant and throw nothing of their own.
// Strings are byte strings; case changes touch only the ASCII letters.
// Splitting functions append to their output without clearing it. Note the
// argument order: split/splitWithEscape take the text first, CrackString and
// StringSplit the delimiters first.
#ifndef OSTREL_ZOLT_ZOLT_STRING_H
#define OSTREL_ZOLT_ZOLT_STRING_H

#include <time.h>

#include <list>
#include <string>
#include <vector>

#include "zolt/global.h"

namespace zolt {

// Number formatting: base 16 gives "%x", base 8 "%o", any other base decimal.
std::string itoa(int value, int base = 10);
std::string uitoa(unsigned int value, int base = 10);
std::string ulltoa(unsigned long long value, int base = 10);
std::string dbltoa(double value);  // "%f"
std::string uidtoa(int uid);
std::string gidtoa(int gid);

// The C library's atoi of the text.
int atoi(const std::string& s);
// strtoul with base 0 ("0x" hexadecimal, leading 0 octal), cut to 32 bits.
unsigned int atoui(const char* s);

const std::string& booltostr(bool b);  // "true" / "false"
bool strcaseequal(const std::string& a, const std::string& b);

// Copies in which only a-z (upper) or A-Z (lower) change.
std::string upper(const std::string& s);
std::string lower(const std::string& s);
std::u16string upper(const std::u16string& s);
std::u16string lower(const std::u16string& s);

// The text between the first and last character that is not " \t\n\r\v\f".
std::string trimWhiteSpace(const std::string& s);

bool isprintable(const std::string& s);
// One or more decimal digits and nothing else.
bool isNumeric(const std::string& s);
// `s` when printable, else its hexadecimal form.
std::string printable(const std::string& s);
// Two lower-case hexadecimal digits per byte, in byte order.
std::string tohex(const std::string& s);

// Pieces between any of `delimiters`; empty pieces dropped.
void split(const std::string& text, const std::string& delimiters,
           std::list<std::string>& out);
void CrackString(const std::string& delimiters, const std::string& text,
                 std::vector<std::string>& out);
// Pieces between every delimiter; empty pieces kept, the last always added.
void StringSplit(char delimiter, const std::string& text, std::vector<std::string>& out);
void StringSplit(const std::string& delimiters, const std::string& text,
                 std::vector<std::string>& out);
// Splits at delimiters not preceded by a backslash (the backslash stays).
void splitWithEscape(const std::string& text, const std::string& delimiters,
                     std::list<std::string>& out, bool keepEmpty);

// Joins the elements; the separator precedes an element only when the text
// built so far is not empty.
std::string concat(const std::list<std::string>& items, const std::string& separator);
std::string StringListToString(const std::list<std::string>& items);           // ", "
std::string StringListToFormattedString(const std::list<std::string>& items);  // "(a,b)"

template <class Container, class Iter>
void insertElements(Container& c, Iter first, Iter last) {
  c.insert(c.end(), first, last);
}

// Appends `value` (after ", ") while *count < max, else ",...<truncated>"
// and returns true to tell the caller to stop. *count is always incremented.
bool AddValue(std::string& out, const std::string& value, int* count, int max);
std::string PrettyPrint(const std::vector<int>& items, int max);
std::string PrettyPrint(const std::vector<std::string>& items, int max);
std::string PrettyPrint(const std::list<std::string>& items, int max);

// Prefix test; `trim` trims the text first; case ignored unless caseSensitive.
bool startsWith(const std::string& text, const char* prefix, bool trim = false,
                bool caseSensitive = true);
bool startsWith(const std::string& text, const std::string& prefix, bool trim = false,
                bool caseSensitive = true);
// Suffix test: the text must be strictly longer than the suffix.
bool endsWith(const std::string& text, const std::string& suffix, bool trim = false,
              bool ignoreCase = false);
bool EndsWith(const std::string& text, const std::string& suffix, bool trim = false,
              bool ignoreCase = false);

// Case-insensitive substring tests.
bool contains(const std::string& text, const char* needle);
bool contains(const std::string& text, const std::string& needle);
// Whether `s` equals (strcasecmp) an entry of a null-terminated list.
bool contains(const char* const* list, const std::string& s);

bool stringInList(const std::list<std::string>& list, const std::string& s,
                  bool caseSensitive);
// fnmatch (no flags) of `s` against each pattern; lower-cased both sides
// unless caseSensitive.
bool stringMatchPatternList(const std::list<std::string>& patterns, const std::string& s,
                            bool caseSensitive);

// The text before the first `separator`, or the whole text.
std::string StripSuffix(const std::string& text, const std::string& separator);
// text + separator + suffix unless the separator occurs in the text.
std::string AddSuffix(const std::string& text, const std::string& separator,
                      const std::string& suffix);

// printf-style formatting, cut at 1023 characters.
std::string VS(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ctime_r text without its newline; "ctime_r failed" on failure.
std::string strtime(const time_t* t);

// Display form: backslash before "$" and "\", C escapes for \n \t \f \r,
// "\0x<hex>" for other unprintable bytes, escaped leading/trailing spaces.
std::string EscapeSpecialChars(const std::string& text);

// The text before the last "/"; empty when there is none.
std::string dirname(std::string path);

// The published 32-bit MurmurHash2 over `length` bytes.
unsigned int MurmurHash2(const void* data, int length, unsigned int seed);

// The string hash of the framework's hash tables: MurmurHash2 of the bytes
// with the seed 0xdeadbeef.
struct murhash {
  size_t operator()(const std::string& s) const {
    return MurmurHash2(s.data(), static_cast<int>(s.size()), 0xdeadbeefu);
  }
};

}  // namespace zolt

// The executable name (at most 15 characters) of process `pid` into `buffer`
// (cleared to `size` zero bytes first); the empty string when the process is
// unknown; null for a null buffer or a size below 1.
char* GetProcessName(char* buffer, int size, int pid);

// Empties the string and returns it.
std::string& STRCLEAR(std::string& s);

#endif
