// One POSIX extended regular expression (case-sensitive, no sub-matches,
// not anchored unless the pattern anchors itself), compiled on first use
// and kept for the object's life; a failed compile is tried again on the
// next test.
#ifndef OSTREL_AUTHZ_BRULO_RULES_REGULAR_EXPRESSION_H
#define OSTREL_AUTHZ_BRULO_RULES_REGULAR_EXPRESSION_H

#include <regex.h>

#include <string>

namespace brulo {

class RegularExpression {
 public:
  explicit RegularExpression(const std::string& pattern);
  ~RegularExpression();
  RegularExpression(const RegularExpression&) = delete;
  RegularExpression& operator=(const RegularExpression&) = delete;

  // RegExpException when the pattern does not compile.
  void build();
  // Compiles when needed; RegExpException on a compile or match failure.
  bool test(const std::string& text);
  // The C library's text for a regcomp/regexec code.
  static std::string ExpressionErrorAsStr(int code, regex_t* compiled);

 private:
  regex_t compiled_;
  std::string pattern_;
  int lastResult_ = 0;
  bool compiled_ok_ = false;
};

}  // namespace brulo

#endif
