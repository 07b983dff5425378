// The rules library's exceptions. Each is built from (code, message, source
// file, line, class name) like every torvic::Base_Exception and adds
// nothing; the library raises them with code 0 and the class's own name.
//   BruloException             invalid users, malformed rules data,
//                              unknown right types
//   BruloOutOfBoundsException  a read past the end of an application-data
//                              payload
//   RegExpException            a command pattern that does not compile
//   PjDigestException          a digest list or program file that cannot
//                              be checked
#ifndef OSTREL_AUTHZ_BRULO_RULES_BRULO_EXCEPTION_H
#define OSTREL_AUTHZ_BRULO_RULES_BRULO_EXCEPTION_H

#include "ulmo/torvic_exception.h"

namespace brulo {

#define BRULO_DECLARE_EXCEPTION(NAME)                      \
  class NAME : public torvic::Base_Exception {             \
   public:                                                 \
    TORVIC_TYPED_EXCEPTION_CTOR(NAME);                     \
    ~NAME() override;                                      \
  };

BRULO_DECLARE_EXCEPTION(BruloException)
BRULO_DECLARE_EXCEPTION(BruloOutOfBoundsException)
BRULO_DECLARE_EXCEPTION(RegExpException)
BRULO_DECLARE_EXCEPTION(PjDigestException)

#undef BRULO_DECLARE_EXCEPTION

}  // namespace brulo

// Throws brulo::CLS with code 0, a printf-formatted message (cut at 512
// bytes) and the class name without its namespace.
#define BRULO_THROW(CLS, ...)                                                     \
  throw ::brulo::CLS(0, ::zolt::ExceptionText(__VA_ARGS__).c_str(), __FILE__, __LINE__, \
                     #CLS)

#endif
