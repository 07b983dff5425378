// The framework's exception family.
#include "zolt/error_util.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "zolt/log.h"

ZOLTException::~ZOLTException() = default;

namespace zolt {

Base_Exception::Base_Exception(const char* file, int line, const char* message,
                               const char* className, int rc, bool log)
    : rc_(rc), message_(message ? message : "") {
  if (!log) return;
  if (className && strcmp(className, "EndOfFileException") == 0) return;
  LoggerPtr lg = getLogger("util.except", false);
  if (lg && lg->isLevelEnabled(Logger::DEBUG))
    lg->log(Logger::DEBUG, __FILE__, __LINE__, __func__,
            "%s %s (reference %s:%d rc: %d)", className ? className : "",
            message_.c_str(), file ? file : "", line, rc);
}

Base_Exception::~Base_Exception() = default;

const char* Base_Exception::what() const noexcept { return message_.c_str(); }

#define ZOLT_DEFINE_EXCEPTION(NAME)                                            \
  NAME::NAME(int rc, const char* message, const char* file, int line,          \
             const char* className, bool log)                                  \
      : Base_Exception(file, line, message, className, rc, log) {}             \
  NAME::~NAME() = default;

ZOLT_DEFINE_EXCEPTION(IOException)
ZOLT_DEFINE_EXCEPTION(SystemException)
ZOLT_DEFINE_EXCEPTION(NotFoundException)
ZOLT_DEFINE_EXCEPTION(AlreadyException)
ZOLT_DEFINE_EXCEPTION(TryAgainException)
ZOLT_DEFINE_EXCEPTION(BadDataException)
ZOLT_DEFINE_EXCEPTION(InvalidArgumentException)
ZOLT_DEFINE_EXCEPTION(EndOfFileException)
ZOLT_DEFINE_EXCEPTION(QueueInterrupted)
ZOLT_DEFINE_EXCEPTION(BadAllocException)
#undef ZOLT_DEFINE_EXCEPTION

BufferFullException::BufferFullException(int rc, const char* message,
                                         const char* file, int line,
                                         const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log),
      std::out_of_range("") {}

BufferFullException::~BufferFullException() = default;

const char* BufferFullException::what() const noexcept {
  return Base_Exception::what();
}

namespace {

std::string FormatV(const char* format, va_list args) {
  char buf[EXCEPTION_TEXT_SIZE];
  int n = vsnprintf(buf, sizeof buf, format ? format : "", args);
  if (n < 0) buf[0] = '\0';
  return buf;
}

// strerror_r in its GNU form, with a fallback for unknown numbers.
std::string ErrorText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

std::string ExceptionText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  return s;
}

std::string ExceptionTextErrno(int err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  s += ": ";
  s += ErrorText(err);
  if (s.size() > EXCEPTION_TEXT_SIZE - 1) s.resize(EXCEPTION_TEXT_SIZE - 1);
  return s;
}

std::string OsCallFailedText(int err) {
  return ExceptionTextErrno(err, "OS call failed");
}

}  // namespace zolt
