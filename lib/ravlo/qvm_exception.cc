#include "ravlo/qvm_exception.h"

QVMException::QVMException(int rc, const char* message, const char* file, int line,
                           const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
QVMException::~QVMException() = default;

QVMSessionException::QVMSessionException(int rc, const char* message, const char* file,
                                         int line, const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
QVMSessionException::~QVMSessionException() = default;
