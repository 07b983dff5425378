#include "tools/directory/common/quil_rids.h"

#include <dlfcn.h>

#include "platform/libmirx/logger.h"
#include "zolt/quilloader.h"

bool QuilRidCalls::load(const char* logger) {
  void* lib = dlopen(zolt::QUIL_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    TORVIC_LOG(torvic::getLogger(logger), torvic::Logger::DEBUG, "Cannot load %s: %s", zolt::QUIL_LIB_PATH,
               dlerror());
    return false;
  }
  sessionOpen = reinterpret_cast<decltype(sessionOpen)>(dlsym(lib, "qhnSessionOpen"));
  sessionClose = reinterpret_cast<decltype(sessionClose)>(dlsym(lib, "qhnSessionClose"));
  getDomainRids = reinterpret_cast<decltype(getDomainRids)>(dlsym(lib, "qhnGetDomainRids"));
  freeKeyValueSet = reinterpret_cast<decltype(freeKeyValueSet)>(dlsym(lib, "qhnFreeKeyValueSet"));
  codeString = reinterpret_cast<decltype(codeString)>(dlsym(lib, "qhnGetQhnCodeStr"));
  return sessionOpen != nullptr && getDomainRids != nullptr && freeKeyValueSet != nullptr;
}

const QuilRidCalls* QuilRidCalls::Get(const char* logger) {
  static QuilRidCalls calls;
  static bool loaded = calls.load(logger);
  return loaded ? &calls : nullptr;
}
