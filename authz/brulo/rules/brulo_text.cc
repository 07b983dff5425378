#include "authz/brulo/rules/brulo_text.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "zolt/zolt_string.h"

namespace brulo {

std::string Pad(int indent) { return Fmt("%*s", indent, " "); }

std::string TimeText(uint64_t t, const char* none) {
  if (t == 0) return none;
  time_t tt = static_cast<time_t>(t);
  return zolt::strtime(&tt);
}

std::string Fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return n < 0 ? std::string() : std::string(buf);
}

}  // namespace brulo
