// Shared pieces of the auditing code's calls into the client API library
// (through the process-wide QuilDynamicLoader): its exception, the text of a
// result code, and the catalog-then-controller search.
#ifndef OSTREL_ZOLT_QUIL_CALLS_H
#define OSTREL_ZOLT_QUIL_CALLS_H

#include <string>

#include "zolt/error_util.h"
#include "zolt/quilloader.h"

namespace zolt {

// A failed client API call; rc() is the library's result code.
class QuilException : public Base_Exception {
 public:
  QuilException(int rc, const char* message, const char* file, int line, const char* className,
                bool log);
  ~QuilException() override;
};

// The library's text of `code`; a call the loader could not make (no
// library, or a missing entry point) has no text from the library and is
// named here instead, so a failure message never holds a null pointer.
std::string QuilCodeText(int code);

// Throws QuilException(code, "<message>: <code text>").
[[noreturn]] void ThrowQuil(int code, const std::string& message, const char* file, int line);

// qhnLdapSearchOpen on the global catalog ("$"), and only when that fails on
// a controller of the joined domain (""). The code of the last call; on 0
// *handle is the open search.
int ldapSearchGCDC(qhnSession* session, const char* base, const char* filter,
                   const char** attributes, int scope, unsigned long limit1,
                   unsigned long limit2, qhnLdapSearchHandle** handle);

}  // namespace zolt

#endif
