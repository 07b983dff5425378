#include "tools/directory/logmask/replacement_token.h"

#include <stdio.h>

ReplacementToken::ReplacementToken(const std::string& text, const std::string& token,
                                   int verbosity)
    : text_(text), token_(token), verbosity_(verbosity) {}

void ReplacementToken::replace(std::string& s) const {
  if (verbosity_ >= 2)
    printf("\tReplacementToken.replace: %s -> %s\n", text_.c_str(), token_.c_str());
  if (text_.empty()) return;
  size_t at = s.find(text_);
  if (at == std::string::npos) return;
  // One pass into a new string: the cost stays linear in the block however
  // many occurrences it holds.
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += token_;
    from = at + text_.size();
    at = s.find(text_, from);
  }
  out.append(s, from, std::string::npos);
  s.swap(out);
}
