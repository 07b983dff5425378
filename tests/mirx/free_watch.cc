#include "free_watch.h"

extern "C" void __real_free(void* p);

namespace freewatch {

static Watcher gWatcher = nullptr;

void Watch(Watcher watcher) { gWatcher = watcher; }

}  // namespace freewatch

extern "C" void __wrap_free(void* p) {
  if (p != nullptr && freewatch::gWatcher != nullptr) freewatch::gWatcher(p);
  __real_free(p);
}
