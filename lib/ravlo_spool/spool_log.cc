#include "lib/ravlo_spool/spool_log.h"

#include <stdio.h>

namespace zolt {

void LogPrefixedV(const LoggerPtr& logger, Logger::LogLevel level, const std::string& prefix,
                  const char* fmt, va_list args) {
  if (!logger || !logger->isLevelEnabled(level)) return;
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, args);
  logger->log(level, __FILE__, __LINE__, __func__, "%s: %s", prefix.c_str(), buf);
}

}  // namespace zolt
