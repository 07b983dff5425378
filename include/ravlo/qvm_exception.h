// Exceptions of the collector link: QVMException for connection and message
// errors, QVMSessionException for a channel session error that the collector
// reports. Both are thrown with return code 0 and logging on.
#ifndef OSTREL_RAVLO_QVM_EXCEPTION_H
#define OSTREL_RAVLO_QVM_EXCEPTION_H

#include "zolt/error_util.h"

class QVMException : public zolt::Base_Exception {
 public:
  QVMException(int rc, const char* message, const char* file, int line, const char* className,
               bool log);
  ~QVMException() override;
};

class QVMSessionException : public zolt::Base_Exception {
 public:
  QVMSessionException(int rc, const char* message, const char* file, int line,
                      const char* className, bool log);
  ~QVMSessionException() override;
};

// Throws CLS (QVMException or QVMSessionException) with the formatted text.
#define QVM_THROW(CLS, ...)                                                     \
  throw ::CLS(0, ::zolt::ExceptionText(__VA_ARGS__).c_str(), __FILE__, __LINE__, \
              #CLS, true)

#endif
