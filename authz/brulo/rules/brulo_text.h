// Pieces of the rules objects' readable texts.
#ifndef OSTREL_AUTHZ_BRULO_RULES_BRULO_TEXT_H
#define OSTREL_AUTHZ_BRULO_RULES_BRULO_TEXT_H

#include <cstdint>
#include <string>

namespace brulo {

// "%*s" of " " with `indent`: that many blanks, at least one.
std::string Pad(int indent);
// strtime() of `t`, or `none` for 0.
std::string TimeText(uint64_t t, const char* none = "None");
// printf into a 512-byte buffer.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brulo

#endif
