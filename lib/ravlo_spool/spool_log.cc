#include "lib/ravlo_spool/spool_log.h"

#include <stdio.h>

#include "zolt/error_util.h"

namespace zolt {

void LogPrefixedV(const LoggerPtr& logger, Logger::LogLevel level, const std::string& prefix,
                  const char* fmt, va_list args) {
  if (!logger || !logger->isLevelEnabled(level)) return;
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, args);
  logger->log(level, __FILE__, __LINE__, __func__, "%s: %s", prefix.c_str(), buf);
}

void ThrowIO(const char* message) {
  throw IOException(-1, message, __FILE__, __LINE__, "IOException", true);
}

}  // namespace zolt
