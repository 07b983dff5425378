#include "authz/brulo/rules/brulo_exception.h"

namespace brulo {

#define BRULO_DEFINE_EXCEPTION(NAME)                                                    \
  NAME::NAME(int code, const char* message, const char* file, int line,               \
             const char* className)                                                   \
      : torvic::Base_Exception(file, line, message, className, code) {}               \
  NAME::~NAME() = default;

BRULO_DEFINE_EXCEPTION(BruloException)
BRULO_DEFINE_EXCEPTION(BruloOutOfBoundsException)
BRULO_DEFINE_EXCEPTION(RegExpException)
BRULO_DEFINE_EXCEPTION(PjDigestException)

}  // namespace brulo
