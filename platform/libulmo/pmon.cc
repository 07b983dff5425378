#include "platform/libulmo/pmon.h"

#include <atomic>

#include "platform/libmirx/logger.h"

namespace torvic {

namespace {

std::atomic<bool> gEnabled{false};

LoggerPtr Log() { return getLogger("ulmo.pmon"); }

}  // namespace

void PMonEnable() {
  gEnabled = true;
  TORVIC_LOG(Log(), Logger::DEBUG, "performance monitor enabled");
}

void PMonDisable() {
  gEnabled = false;
  TORVIC_LOG(Log(), Logger::DEBUG, "performance monitor disabled");
}

bool PMonEnabled() { return gEnabled; }

void PMonFlush() { TORVIC_LOG(Log(), Logger::DEBUG, "performance monitor flushed"); }

std::string PMonDump() {
  return std::string("Performance monitor: ") + (gEnabled ? "on" : "off") + "\n";
}

}  // namespace torvic
