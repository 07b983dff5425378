// In-place string operations behind the escape and quoting conventions of
// configuration values: backslash escapes (\f \n \r \t \v, \xHH, \ + any other
// character for itself), double- and single-quoted regions, "$" references,
// "file:" references and comma- or blank-separated lists.
//
// All operations work on terminated strings in the caller's buffer unless said
// otherwise; a null string makes each of them do nothing and return its input
// (or 0). A character is escaped when an odd number of backslashes stands
// directly before it.
#ifndef OSTREL_MIRX_CONF_STRING_H
#define OSTREL_MIRX_CONF_STRING_H

#include <stddef.h>
#include <time.h>

// Inserts `text` before `position` (nothing when the position lies beyond the
// end). REQUIRES: `string` has room for strlen(text) more characters.
char* ZOLTStringInsert(char* string, const char* text, int position);
// Removes the first `count` characters (all when count reaches the length;
// nothing for count <= 0).
char* ZOLTStringShift(char* string, int count);

// 1 when an odd number of backslashes stands directly before `position`;
// position -1 means the end of the string; 0 for position 0 or below -1.
int ZOLTIsEscaped(const char* string, int position);
// 1 when a quoted region is open after scanning up to and including `position`
// (-1: the whole string).
int ZOLTIsQuoted(const char* string, int position);

// Replaces every escape sequence that starts outside quotes by its character.
char* ZOLTRemoveEscapes(char* string);
// Removes the quotes of quoted regions; escape sequences inside double quotes are
// replaced by their characters, single-quoted text is kept as it is. The flag has
// no effect.
char* ZOLTRemoveQuotes(char* string, int flag);
// Applies ZOLTRemoveQuotes when the whole string is one quoted region.
char* ZOLTUnescapeValue(char* string, int flag);
// Outside quotes: drops leading white space, folds runs of white space into one
// blank and drops one trailing unescaped blank.
char* ZOLTRemoveWhiteSpaces(char* string);
// Turns every escaped t, n, r, v or f (with its backslash) into its control
// character, regardless of quotes.
char* ZOLTReplaceSpecials(char* string);
// Removes leading and trailing white space; an all-white string stays unchanged.
char* ZOLTTrimWhiteSpace(char* string);

// 1 when the string, skipping every backslash, begins with "file:".
int ZOLTIsFileReference(const char* string);
// ZOLTRemoveEscapes, then for a file reference drops "file:" and trims.
char* ZOLTGetFileNameFromFileReference(char* string);

// Escapes the heap string *holder (malloc'd; it may be reallocated) for writing
// back to a configuration file. `dollar` escapes every "$"; `keep` keeps "$"
// references as they are. Returns *holder. On allocation failure the holder
// keeps a valid, possibly partly escaped string.
char* ZOLTEscapeValue(char** holder, int dollar, int keep);
// Writes "\xHH" (upper-case digits) and a terminator: 5 bytes.
char* ZOLTEscapeToHex(int byte, char* buffer);

// 1 when `token` equals one element of `list` (elements separated by commas or
// white space; a backslash in the list escapes the next character).
int ZOLTIsStringInList(const char* list, const char* token);

// The control character for f, n, r, t, v; any other character unchanged.
int ZOLTProcessEscape(int c);
// Line feed, form feed or carriage return.
int ZOLTIsLineEnd(int c);
// Blank, tab or a line end.
int ZOLTIsWhiteSpace(int c);
// Comma or ZOLTIsWhiteSpace.
int isTokenDelimiter(int c);
// 1 when c occurs in `set`.
int ZOLTIsOneOf(int c, const char* set);

// Index of the first character at or after `start` that is (is not) in `set`;
// the string's length when there is none or start is beyond the end; 0 for null
// arguments or a negative start.
int ZOLTFindFirstOf(const char* string, const char* set, int start);
int ZOLTFindFirstNotOf(const char* string, const char* set, int start);

// Writes a non-negative value in upper-case hexadecimal without leading zeros
// ("0" for zero) and a terminator; writes nothing when size <= 8 or value < 0.
char* ZOLTHex2Str(int value, char* buffer, size_t size);

// ctime() of `t` without its line feed, or "" when ctime fails. The text lives in
// the C library's static buffer: not for two threads at once.
const char* ZOLTGetSafeCharTime(time_t t);

#endif
