// logmask's pattern file and map file readers on arbitrary text: the input's
// first byte picks the reader, the rest is the file. Loaded rules then search
// and mask the file's own text, which brings empty and odd matches.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/directory/logmask/log_obfuscator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The C library's regcomp takes memory exponential in stacked repetition
  // operators ("a+++++", "(a*){9}{9}"): that is its own, not the reader's.
  const char kRepeat[] = "*+?{";
  for (size_t i = 1; i < text.size(); ++i)
    if ((strchr(kRepeat, text[i]) != nullptr && text[i] != '\0' &&
         (strchr(kRepeat, text[i - 1]) != nullptr || text[i - 1] == '}' || text[i - 1] == ')')))
      return 0;
  FILE* in = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
  if (in == nullptr) return 0;
  // The readers print their messages; they are not what is tested.
  FILE* out = freopen("/dev/null", "w", stdout);
  (void)out;
  LogObfuscator obfuscator(data[0] & 3);
  if (data[0] & 0x80) {
    obfuscator.loadMap(in);
  } else {
    obfuscator.loadPatterns(in);
    obfuscator.search(text);
  }
  fclose(in);
  // Tokens are applied one after the other, each to the text the earlier
  // ones left, so masking names that hold later tokens' texts multiply the
  // length: mask only what stays within a few MiB however the names nest.
  std::string copy = text.substr(0, 4096);
  double bound = static_cast<double>(copy.size()) + 1;
  auto grow = [&bound](const ReplacementToken& t) {
    size_t from = t.getReplacement().empty() ? 1 : t.getReplacement().size();
    if (t.getToken().size() > from) bound *= static_cast<double>(t.getToken().size()) / from;
  };
  for (const PatternMatcher& rule : obfuscator.matchRules())
    for (const ReplacementToken& t : rule.getMatches()) grow(t);
  for (const ReplacementToken& t : obfuscator.mapTokens()) grow(t);
  if (bound < (4 << 20)) obfuscator.replace(copy);
  return 0;
}
