// One text found in a log and the masking name that replaces it.
#ifndef OSTREL_TOOLS_DIRECTORY_LOGMASK_REPLACEMENT_TOKEN_H
#define OSTREL_TOOLS_DIRECTORY_LOGMASK_REPLACEMENT_TOKEN_H

#include <string>

class ReplacementToken {
 public:
  ReplacementToken(const std::string& text, const std::string& token, int verbosity);

  const std::string& getReplacement() const { return text_; }
  const std::string& getToken() const { return token_; }

  // Replaces every occurrence of the text in `s` (exact comparison) by the
  // masking name, searching on just after each inserted name. An empty
  // text replaces nothing.
  void replace(std::string& s) const;

 private:
  std::string text_;
  std::string token_;
  int verbosity_;
};

#endif
