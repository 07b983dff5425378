// Linked into the test programs of the sanitizer tree only.
//
// When UBSan's vptr check misses its type cache it first proves the object's
// vtable readable by writing it into a pipe. At the descriptor limit no pipe
// can be made, and a sound object is reported as one "which does not point
// to an object of type" (with "object has invalid vptr" and "memory cannot
// be printed"). A server under test at its limit (the descriptor-exhaustion
// cases) would then fail on the checker's probe, not on its own code.
//
// These handlers stand in front of the runtime's (the test program's own
// definition wins for its instrumented code): a check whose probe can be
// made goes to the runtime as before; one whose probe cannot be made is
// skipped, while ASan keeps watching the memory itself. errno is kept: the
// check may sit between a failed call and the reading of its errno.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdint>

namespace {

using MissHandler = void (*)(void* data, void* pointer, void* hash);

// True when the runtime's probe can get its pipe now.
bool ProbePossible() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  close(fds[0]);
  close(fds[1]);
  return true;
}

void Forward(const char* name, void* data, void* pointer, void* hash) {
  int saved = errno;
  if (ProbePossible()) {
    MissHandler runtime = reinterpret_cast<MissHandler>(dlsym(RTLD_NEXT, name));
    if (runtime != nullptr) runtime(data, pointer, hash);
  }
  errno = saved;
}

}  // namespace

extern "C" {

void __ubsan_handle_dynamic_type_cache_miss(void* data, void* pointer, void* hash) {
  Forward("__ubsan_handle_dynamic_type_cache_miss", data, pointer, hash);
}

void __ubsan_handle_dynamic_type_cache_miss_abort(void* data, void* pointer, void* hash) {
  Forward("__ubsan_handle_dynamic_type_cache_miss_abort", data, pointer, hash);
}

}  // extern "C"
