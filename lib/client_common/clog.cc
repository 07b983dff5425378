#include "lib/client_common/clog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "mirx/host_clock.h"
#include "mirx/full_io.h"

CLIENT_BUILD_BEGIN

const char* const LEVEL_NAMES[6] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

namespace {

constexpr size_t kTextSize = 1024;     // formatted text of one message
constexpr size_t kFileTextMax = 1022;  // text part of a file line
constexpr size_t kLineMax = 2046;      // whole file line, newline included

const int kPriorities[6] = {LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG};

uint32_t Clamp(uint32_t level) { return level > CLOG_FATAL ? CLOG_INFO : level; }

void SetStatus(int* status, int value) {
  if (status) *status = value;
}

CLog* NewLog(const char* name, int32_t kind, int32_t fd) {
  CLog* log = static_cast<CLog*>(calloc(1, sizeof(CLog)));
  if (!log) return nullptr;
  if (name) {
    log->name = strdup(name);
    if (!log->name) {
      free(log);
      return nullptr;
    }
  }
  log->kind = kind;
  log->level = CLOG_INFO;
  log->fd = fd;
  return log;
}

int VLogToFile(uint32_t level, const char* name, int fd, const char* format, va_list ap) {
  char when[128];
  time_t now = zolt::HostNow();
  struct tm tm;
  if (!localtime_r(&now, &tm) || strftime(when, sizeof when, "%b %d %T", &tm) == 0)
#ifdef CLIENT_DIRECTORY
    when[0] = '\0';
#else
    snprintf(when, sizeof when, "<Time Error>");
#endif

  char text[kFileTextMax + 1];
  vsnprintf(text, sizeof text, format ? format : "", ap);

  char line[kLineMax + 1];
  int n = snprintf(line, kLineMax, "%s %s[%d] %s: %s", when, name ? name : "unkown",
                   static_cast<int>(getpid()), LEVEL_NAMES[Clamp(level)], text);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len > kLineMax - 1) len = kLineMax - 1;  // cut, leaving room for the newline
  line[len++] = '\n';
  return WriteFull(fd, line, len) == 0 ? 0 : CLOG_ERR_ERRNO;
}

}  // namespace

const char* CLogErr2Str(int code) {
  switch (code) {
    case CLOG_ERR_NOT_ABSOLUTE: return "An absolute pathname was not given";
    case CLOG_ERR_NO_MEMORY: return "Out of memory";
    case CLOG_ERR_ERRNO: return "Refer to errno for details";
    default: return "";
  }
}

CLog* OpenFileLog(const char* programName, const char* path, int* status) {
  if (!path || path[0] != '/') {
    SetStatus(status, CLOG_ERR_NOT_ABSOLUTE);
    return nullptr;
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    SetStatus(status, CLOG_ERR_ERRNO);
    return nullptr;
  }
  CLog* log = NewLog(programName, CLOG_KIND_FILE, fd);
  if (!log) {
    close(fd);
    SetStatus(status, CLOG_ERR_NO_MEMORY);
    return nullptr;
  }
  SetStatus(status, 0);
  return log;
}

CLog* OpenSysLog(const char* programName, int facility, int* status) {
  CLog* log = NewLog(programName, CLOG_KIND_SYSLOG, 1);
  if (!log) {
    SetStatus(status, CLOG_ERR_NO_MEMORY);
    return nullptr;
  }
  // openlog keeps the identity pointer: it is the log's own copy, which lives
  // until CLogClose calls closelog.
  openlog(log->name, LOG_PID | LOG_ODELAY, facility);
  SetStatus(status, 0);
  return log;
}

CLog* OpenDefaultSysLog(int* status) {
  CLog* log = NewLog(nullptr, CLOG_KIND_SYSLOG, 0);
  SetStatus(status, log ? 0 : CLOG_ERR_NO_MEMORY);
  return log;
}

CLog* OpenDefaultNullLog(int* status) {
  CLog* log = NewLog(nullptr, CLOG_KIND_NULL, -1);
  SetStatus(status, log ? 0 : CLOG_ERR_NO_MEMORY);
  return log;
}

void CLogClose(CLog* log) {
  if (!log) return;
  if (log->kind == CLOG_KIND_SYSLOG && log->fd == 1) closelog();
  if (log->kind == CLOG_KIND_FILE && log->fd >= 0) close(log->fd);
  free(log->name);
  free(log);
}

int CLogWrite(CLog* log, uint32_t level, const char* format, ...) {
  if (!log || level < log->level) return 0;
  int rc = 0;
  va_list ap;
  va_start(ap, format);
  if (log->kind == CLOG_KIND_SYSLOG) {
    char text[kTextSize] = "";
    if (format != nullptr) vsnprintf(text, sizeof text, format, ap);
    uint32_t l = Clamp(level);
    LogToSys(l, "%s: %s", LEVEL_NAMES[l], text);
  } else if (log->kind == CLOG_KIND_FILE && log->fd >= 0) {
    rc = VLogToFile(level, log->name, log->fd, format, ap);
  }
  va_end(ap);
  return rc;
}

uint32_t CLogSetLevel(CLog* log, uint32_t level) {
  if (!log) return CLOG_INFO;
  uint32_t previous = log->level;
  if (level <= CLOG_FATAL) log->level = level;
  return previous;
}

int CLogIsLevelEnabled(const CLog* log, uint32_t level) {
  return log && level <= CLOG_FATAL && level >= log->level;
}

int LogToFile(uint32_t level, const char* name, int fd, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = VLogToFile(level, name, fd, format, ap);
  va_end(ap);
  return rc;
}

uint32_t LogToSys(uint32_t level, const char* format, ...) {
  char text[kTextSize] = "";
  va_list ap;
  va_start(ap, format);
  if (format != nullptr) vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  syslog(kPriorities[Clamp(level)], "%s", text);
  return level;
}

CLIENT_BUILD_END
