// Output masking: every match of the configured expressions in recorded
// session data is replaced by '*' before the copy goes to the backend; the
// user's terminal shows everything unchanged.
//
// Expressions come from "swrap.obfuscate.regex" (regular expressions) and
// "swrap.obfuscate.pattern" (class letters, one expression each: d any, D letter,
// a lower, A upper, n digit, s special, and - _ ( ) , . for themselves).
// A match may straddle two reads: `MaskWindow` holds back the last 255
// bytes of a stream until more data or a drain arrives.
#ifndef OSTREL_SHELLS_SESSWRAP_OBFUSCATE_H
#define OSTREL_SHELLS_SESSWRAP_OBFUSCATE_H

#include <regex.h>

#include <string>
#include <vector>

namespace swrap {

extern bool obfuscateCollectorData;
extern std::vector<std::string> obfuscatePatternRegex;
extern std::vector<std::string> obfuscatePattern;
extern std::vector<regex_t*> obfuscateCompiledPattern;

void obfuscateSetup();
int convertPatternToRegex(const std::vector<std::string>& patterns, std::vector<std::string>& out);
void obfuscateFilter(char* buffer, int length);
void obfuscateCleanup();

class MaskWindow {
 public:
  // The longest match that is found across two reads.
  static constexpr size_t kSpan = 255;
  // Takes `n` more bytes; returns the bytes that are now final, masked.
  std::string feed(const char* data, size_t n);
  // Returns everything still held, masked.
  std::string drain();
  bool holding() const { return !original_.empty(); }

 private:
  std::string original_;  // held bytes as read
  std::string masked_;    // the same with the masks found so far
};

}  // namespace swrap

#endif
