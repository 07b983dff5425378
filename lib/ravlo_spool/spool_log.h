// Log lines of the spool queues ("<display name>: <message>") and their I/O
// failure reports.
#ifndef OSTREL_LIB_RAVLO_SPOOL_SPOOL_LOG_H
#define OSTREL_LIB_RAVLO_SPOOL_SPOOL_LOG_H

#include <stdarg.h>

#include <string>

#include "zolt/log.h"

namespace zolt {

void LogPrefixedV(const LoggerPtr& logger, Logger::LogLevel level, const std::string& prefix,
                  const char* fmt, va_list args);

// Throws the IOException of a failed queue operation.
[[noreturn]] void ThrowIO(const char* message);

}  // namespace zolt

#endif
