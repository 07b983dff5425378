// Loggers of the directory-client programs: the auditing framework's named
// dotted loggers (levels 0 TRACE to 7 DISABLED, inherited from the parents),
// their syslog, rotating-file and memory destinations and the asynchronous
// writer thread. Configured by the settings of torvic::Props(): "log",
// "log.<name>", "logger.destination" (syslog, or a log file created mode 0600
// and never opened through a symbolic link), "logger.file.maxsize",
// "logger.file.maxcount", "logger.queue.size", "logger.memory.*".
#ifndef OSTREL_PLATFORM_LIBMIRX_LOGGER_H
#define OSTREL_PLATFORM_LIBMIRX_LOGGER_H

#include "zolt/log.h"
#include "zolt/log_output.h"

namespace torvic {

typedef zolt::Logger Logger;
typedef zolt::LoggerPtr LoggerPtr;

// The logger of that name (or "diag.<name>"); empty once logging has ended.
inline LoggerPtr getLogger(const std::string& name, bool diagnostic = false) {
  return zolt::getLogger(name, diagnostic);
}
// The diagnostic sibling "diag.<name>".
inline LoggerPtr getDiagLogger(const std::string& name) { return getLogger(name, true); }
// The logger itself when it is a diagnostic one, else its diagnostic
// sibling; empty for an empty logger.
inline LoggerPtr getDiagLogger(const LoggerPtr& logger) {
  if (!logger || logger->getName().compare(0, 5, "diag.") == 0) return logger;
  return getLogger(logger->getName(), true);
}

}  // namespace torvic

#define TORVIC_LOG(LOGGER, LEVEL, ...) ZOLT_LOG(LOGGER, LEVEL, __VA_ARGS__)

#endif
