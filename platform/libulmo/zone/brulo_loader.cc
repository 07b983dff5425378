#include "platform/libulmo/zone/brulo_loader.h"

#include "platform/libmirx/logger.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("ulmo.brulo.loader"); }

const char* Flag(bool b) { return b ? "true" : "false"; }

}  // namespace

void BruloLoader::Refresh(bool now, bool withAuthStore, int delay) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "BruloLoader::Refresh(%s, %s, %d): no rules store",
             Flag(now), Flag(withAuthStore), delay);
}

void BruloLoader::DeleteCache(bool memory, bool disk, bool reload) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "BruloLoader::DeleteCache(%s, %s, %s): no rules store",
             Flag(memory), Flag(disk), Flag(reload));
}

}  // namespace brulo
