// The framework's exception family.
//
// ZOLTException is the root (a plain std::exception). zolt::Base_Exception adds a
// return code and a message; the source file, line and class-name text given to
// its constructor only feed an optional DEBUG line on the logger "util.except"
// and are not kept. The typed subclasses add nothing but their kind.
//
// Throw sites format their message into 512 bytes (longer texts are cut). A
// failed system call extends the site's text by ": " and strerror(errno) and
// uses the error number as return code; the helpers and macros below do both.
#ifndef OSTREL_ZOLT_ERROR_UTIL_H
#define OSTREL_ZOLT_ERROR_UTIL_H

#include <exception>
#include <stdexcept>
#include <string>

class ZOLTException : public std::exception {
 public:
  ZOLTException() = default;
  ~ZOLTException() override;
};

namespace zolt {

// Size of the buffer that throw sites format their message into.
constexpr size_t EXCEPTION_TEXT_SIZE = 512;

class Base_Exception : public ZOLTException {
 public:
  // When `log` is set and `className` is not exactly "EndOfFileException",
  // writes "<className> <message> (reference <file>:<line> rc: <rc>)" at DEBUG on
  // "util.except" (only while the logging system lives and DEBUG is enabled).
  Base_Exception(const char* file, int line, const char* message,
                 const char* className, int rc, bool log);
  ~Base_Exception() override;

  const char* what() const noexcept override;
  int rc() const { return rc_; }

 private:
  int rc_;
  std::string message_;
};

// Subclasses: (rc, message, file, line, className, log), forwarded to the base.
#define ZOLT_DECLARE_EXCEPTION(NAME)                                            \
  class NAME : public Base_Exception {                                          \
   public:                                                                      \
    NAME(int rc, const char* message, const char* file, int line,               \
         const char* className, bool log);                                      \
    ~NAME() override;                                                           \
  };

ZOLT_DECLARE_EXCEPTION(IOException)        // a file cannot be opened, read, written, moved
ZOLT_DECLARE_EXCEPTION(SystemException)    // a failed system call or external command
ZOLT_DECLARE_EXCEPTION(NotFoundException)  // a missing file, directory, entry or object
ZOLT_DECLARE_EXCEPTION(AlreadyException)   // exists already, or may no longer change
ZOLT_DECLARE_EXCEPTION(TryAgainException)  // a temporary refusal
ZOLT_DECLARE_EXCEPTION(BadDataException)   // malformed input
ZOLT_DECLARE_EXCEPTION(InvalidArgumentException)  // an argument outside its form or range
ZOLT_DECLARE_EXCEPTION(EndOfFileException) // end of data; post to a closing queue
ZOLT_DECLARE_EXCEPTION(QueueInterrupted)   // an interrupted run-queue wait
ZOLT_DECLARE_EXCEPTION(BadAllocException)  // memory could not be allocated
#undef ZOLT_DECLARE_EXCEPTION

// A full buffer or run queue. Also a std::out_of_range (built with an empty
// text), whose what() gives the same message.
class BufferFullException : public Base_Exception, public std::out_of_range {
 public:
  BufferFullException(int rc, const char* message, const char* file, int line,
                      const char* className, bool log);
  ~BufferFullException() override;
  const char* what() const noexcept override;
};

// printf into a 512-byte buffer (cut when longer).
std::string ExceptionText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
// The same with ": " and strerror(err) appended, still within 512 bytes.
std::string ExceptionTextErrno(int err, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The message of a failed system call: "OS call failed: <strerror(err)>".
std::string OsCallFailedText(int err);

}  // namespace zolt

// Throws CLS (a zolt exception class named without its namespace, or with it)
// with the formatted message, this source location and the log flag set.
#define ZOLT_THROW(CLS, RC, ...)                                               \
  throw ::zolt::CLS((RC), ::zolt::ExceptionText(__VA_ARGS__).c_str(), __FILE__, \
                    __LINE__, #CLS, true)

// The same without the DEBUG line.
#define ZOLT_THROW_QUIET(CLS, RC, ...)                                         \
  throw ::zolt::CLS((RC), ::zolt::ExceptionText(__VA_ARGS__).c_str(), __FILE__, \
                    __LINE__, #CLS, false)

// Throws CLS for a failed call: code ERR, message "<text>: <strerror(ERR)>".
#define ZOLT_THROW_ERRNO(CLS, ERR, ...)                                        \
  do {                                                                         \
    int zolt_err_ = (ERR);                                                     \
    throw ::zolt::CLS(zolt_err_,                                               \
                      ::zolt::ExceptionTextErrno(zolt_err_, __VA_ARGS__).c_str(), \
                      __FILE__, __LINE__, #CLS, true);                         \
  } while (0)

// Throws zolt::SystemException(ERR, "OS call failed: <strerror(ERR)>").
#define ZOLT_THROW_OSCALL(ERR)                                                 \
  do {                                                                         \
    int zolt_err_ = (ERR);                                                     \
    throw ::zolt::SystemException(zolt_err_,                                   \
                                  ::zolt::OsCallFailedText(zolt_err_).c_str(), \
                                  __FILE__, __LINE__, "zolt::SystemException", \
                                  true);                                       \
  } while (0)

#endif
