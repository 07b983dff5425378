#include "daemons/ypbridged/store/NisException.h"

namespace nis {

std::string NisExMsgConcat(const char* first, char separator, const char* second) {
  std::string s(first ? first : "");
  s += separator;
  s += second ? second : "";
  return s;
}

NisException::NisException(const char* message, const char* file, unsigned int line)
    : message_(message ? message : ""), file_(file), line_(line) {}

NisException::NisException(const std::string& message, const char* file, unsigned int line)
    : message_(message), file_(file), line_(line) {}

NisException::NisException(const char* message, const char* arg, const char* file,
                           unsigned int line)
    : message_(message ? message : ""), arg_(arg ? arg : ""), file_(file), line_(line) {}

NisException::NisException(const std::string& message, const char* arg, const char* file,
                           unsigned int line)
    : message_(message), arg_(arg ? arg : ""), file_(file), line_(line) {}

NisException::NisException(const std::string& message, const std::string& arg,
                           const char* file, unsigned int line)
    : message_(message), arg_(arg), file_(file), line_(line) {}

NisException::~NisException() = default;

const char* NisException::msg() {
  if (composed_.empty()) {
    composed_ = message_ + " from " + (file_ ? file_ : "") + ":" + std::to_string(line_);
  }
  return composed_.c_str();
}

}  // namespace nis
