// The C log: a minimal logger that writes lines to a file, to syslog, or
// nowhere. Used for the emergency log of the log forwarder and by small
// programs that must log without the full framework.
//
// A file line reads "Mar 05 14:02:11 prog[123] WARNING: text". Levels run
// from 0 TRACE to 5 FATAL; a level outside that range is written as INFO.
// A log belongs to one thread at a time.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLOG_H
#define OSTREL_LIB_CLIENT_COMMON_CLOG_H

#include "lib/client_common/client_build.h"
#include <stdint.h>

CLIENT_BUILD_BEGIN

enum CLogLevel : uint32_t {
  CLOG_TRACE = 0,
  CLOG_DEBUG = 1,
  CLOG_INFO = 2,
  CLOG_WARNING = 3,
  CLOG_ERROR = 4,
  CLOG_FATAL = 5,
};

enum CLogKind : int32_t {
  CLOG_KIND_FILE = 0,
  CLOG_KIND_SYSLOG = 1,
  CLOG_KIND_NULL = 2,
};

// Status codes; 0 is success.
enum : int {
  CLOG_ERR_NOT_ABSOLUTE = 100,
  CLOG_ERR_NO_MEMORY = 101,
  CLOG_ERR_ERRNO = 102,
};

struct CLog {
  char* name;        // program name in file lines; syslog identity
  int32_t kind;      // CLogKind
  uint32_t level;    // lowest level written
  int32_t fd;        // file kind: the file; syslog kind: 1 when this log opened syslog
};

// Names of the six levels, indexed by level.
extern const char* const LEVEL_NAMES[6];

// Text of a status code ("" for an unknown one).
const char* CLogErr2Str(int code);

// `path` must be absolute and name an existing file; it is opened for appending
// and never created.
CLog* OpenFileLog(const char* programName, const char* path, int* status);
// Opens the process's syslog connection with `programName` as identity.
CLog* OpenSysLog(const char* programName, int facility, int* status);
// A syslog log without name that uses the process's syslog defaults.
CLog* OpenDefaultSysLog(int* status);
// A log that drops everything.
CLog* OpenDefaultNullLog(int* status);
void CLogClose(CLog* log);

int CLogWrite(CLog* log, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Returns the previous level; a level above 5 is ignored.
uint32_t CLogSetLevel(CLog* log, uint32_t level);
int CLogIsLevelEnabled(const CLog* log, uint32_t level);

// Writes one line to `fd` (0, or CLOG_ERR_ERRNO when the write fails).
int LogToFile(uint32_t level, const char* name, int fd, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Sends one message to syslog at the level's priority; returns the level.
uint32_t LogToSys(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

CLIENT_BUILD_END

#endif
