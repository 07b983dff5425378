// Throw helper of the audit host utilities: return code 0, the message
// followed by ": " and the text of the current errno, log flag set.
#ifndef OSTREL_LIB_RAVLO_RAVLO_THROW_H
#define OSTREL_LIB_RAVLO_RAVLO_THROW_H

#include <errno.h>

#include "zolt/error_util.h"

#define RAVLO_THROW_ERRTEXT(CLS, ...)                                              \
  do {                                                                             \
    int ravlo_err_ = errno;                                                        \
    throw ::zolt::CLS(0, ::zolt::ExceptionTextErrno(ravlo_err_, __VA_ARGS__).c_str(), \
                      __FILE__, __LINE__, #CLS, true);                             \
  } while (0)

#endif
