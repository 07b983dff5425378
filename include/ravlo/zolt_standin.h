// TEMPORARY STAND-IN, TO BE REPLACED by the framework headers (zolt/exception.h,
// zolt/mutex.h, zolt/logger.h, zolt/path.h, zolt/guid.h) once they are merged.
// Only the few members the spool store uses are here; nothing else may use it.
#ifndef RAVLO_ZOLT_STANDIN_H
#define RAVLO_ZOLT_STANDIN_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>

class ZOLTException : public std::exception {
 public:
  ZOLTException() = default;
};

namespace zolt {

class Base_Exception : public ZOLTException {
 public:
  Base_Exception(const char*, int, const char* message, const char*, int rc, bool)
      : rc_(rc), message_(message ? message : "") {}
  const char* what() const noexcept override { return message_.c_str(); }
  int rc() const { return rc_; }

 private:
  int rc_;
  std::string message_;
};

#define RAVLO_STANDIN_EXCEPTION(Name)                                                     \
  class Name : public Base_Exception {                                                    \
   public:                                                                                \
    Name(int rc, const char* message, const char* file, int line, const char* className, \
         bool log)                                                                        \
        : Base_Exception(file, line, message, className, rc, log) {}                      \
  };
RAVLO_STANDIN_EXCEPTION(IOException)
RAVLO_STANDIN_EXCEPTION(SystemException)
RAVLO_STANDIN_EXCEPTION(NotFoundException)
RAVLO_STANDIN_EXCEPTION(BadDataException)
#undef RAVLO_STANDIN_EXCEPTION

class Mutex {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class Lock {
 public:
  explicit Lock(Mutex& m) : m_(m) { m_.lock(); }
  ~Lock() { m_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& m_;
};

class Logger {
 public:
  enum LogLevel { TRACE = 0, DEBUG, DIAG, INFO, WARN, ERROR, FATAL, DISABLED };
  explicit Logger(std::string name) : name_(std::move(name)) {
    const char* l = getenv("RAVLO_SPOOL_LOG");
    level_ = l ? atoi(l) : WARN;
  }
  bool isLevelEnabled(LogLevel level) const { return level >= level_; }
  void log(LogLevel level, const char*, int, const char*, const char* fmt, ...)
      __attribute__((format(printf, 6, 7))) {
    if (!isLevelEnabled(level)) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fprintf(stderr, "[%s %d] %s\n", name_.c_str(), int(level), buf);
  }

 private:
  std::string name_;
  int level_;
};

inline std::shared_ptr<Logger> getLogger(const std::string& name, bool = false) {
  return std::make_shared<Logger>(name);
}

}  // namespace zolt

#endif
