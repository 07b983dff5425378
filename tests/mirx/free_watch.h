// The mirx test binary is linked with --wrap=free: every free() in the
// process passes free_watch.cc first, which hands each non-null block to the
// watcher set here, while its bytes are still there, and then frees it.
#ifndef OSTREL_TESTS_MIRX_FREE_WATCH_H
#define OSTREL_TESTS_MIRX_FREE_WATCH_H

namespace freewatch {

using Watcher = void (*)(void* block);

// Sets the watcher (null: none). One test at a time watches.
void Watch(Watcher watcher);

}  // namespace freewatch

#endif
