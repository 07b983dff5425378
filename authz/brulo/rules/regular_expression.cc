#include "authz/brulo/rules/regular_expression.h"

#include <cstring>
#include <vector>

#include "authz/brulo/rules/brulo_exception.h"
#include "platform/libmirx/logger.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.regexp"); }

}  // namespace

RegularExpression::RegularExpression(const std::string& pattern) : pattern_(pattern) {
  memset(&compiled_, 0, sizeof compiled_);
}

RegularExpression::~RegularExpression() {
  if (compiled_ok_) regfree(&compiled_);
}

void RegularExpression::build() {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Building regexp with expression: %s",
             pattern_.c_str());
  if (compiled_ok_) {
    regfree(&compiled_);
    compiled_ok_ = false;
  }
  lastResult_ = regcomp(&compiled_, pattern_.c_str(), REG_EXTENDED | REG_NOSUB);
  if (lastResult_ != 0) {
    std::string text = ExpressionErrorAsStr(lastResult_, &compiled_);
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "regcomp failed: %s", text.c_str());
    BRULO_THROW(RegExpException, "Unable to compile regular expression %s:  [%d] = %s",
                pattern_.c_str(), lastResult_, text.c_str());
  }
  compiled_ok_ = true;
}

bool RegularExpression::test(const std::string& text) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Testing '%s' against '%s'", text.c_str(),
             pattern_.c_str());
  if (!compiled_ok_) build();
  lastResult_ = regexec(&compiled_, text.c_str(), 0, nullptr, 0);
  if (lastResult_ == 0) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Match");
    return true;
  }
  if (lastResult_ == REG_NOMATCH) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "No Match");
    return false;
  }
  std::string err = ExpressionErrorAsStr(lastResult_, &compiled_);
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "regexec failed: %d - %s", lastResult_, err.c_str());
  BRULO_THROW(RegExpException, "Unable to execute regex matching: [%d] = %s", lastResult_,
              err.c_str());
}

std::string RegularExpression::ExpressionErrorAsStr(int code, regex_t* compiled) {
  size_t n = regerror(code, compiled, nullptr, 0);
  std::vector<char> buf(n + 1, 0);
  regerror(code, compiled, buf.data(), buf.size());
  return std::string(buf.data());
}

}  // namespace brulo
