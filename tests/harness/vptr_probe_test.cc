// The vptr check of the sanitizer tree at the descriptor limit (see
// vptr_probe.cc): a sound object passes, a broken one is still reported
// while descriptors are free. Each case runs in a child (a report ends it).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

// The sanitizer tree only: elsewhere there is no check to probe.
#if defined(__SANITIZE_ADDRESS__)

// The runtime's cache of checked (vptr, type) pairs.
extern "C" uintptr_t __ubsan_vptr_type_cache[128];

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const { return 0; }
  int twice() const { return 2 * sides(); }
};

struct Square : Shape {
  int sides() const override { return 4; }
};

// A readable word that is no vtable.
const uintptr_t kNoVtable[4] = {0, 0, 0, 0};

// Runs `body` in a child with standard error on a pipe; its exit status
// (-1 when it died of a signal) and what it wrote there.
int InChild(void (*body)(), std::string* err) {
  int p[2];
  if (pipe(p) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    body();
    _exit(0);
  }
  close(p[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) err->append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Calls twice() on `s` with the type cache emptied, so the check goes to
// the runtime; exits 3 when the call did not give 8.
void CallAfterCacheMiss(Shape* s) {
  memset(__ubsan_vptr_type_cache, 0, sizeof __ubsan_vptr_type_cache);
  Shape* volatile through = s;
  if (through->twice() != 8) _exit(3);
}

// Takes every free descriptor (the limit lowered to what is open), then
// makes the call on a sound object.
void SoundObjectAtTheLimit() {
  Square square;
  struct rlimit none;
  int open = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) open = fd + 1;
  none.rlim_cur = none.rlim_max = static_cast<rlim_t>(open);
  if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(4);
  int fds[2];
  while (pipe(fds) == 0) {
  }
  if (errno != EMFILE) _exit(5);
  CallAfterCacheMiss(&square);
}

// A Square whose vptr points at a word that is no vtable.
void BrokenObject() {
  alignas(Square) unsigned char bytes[sizeof(Square)];
  Square* square = new (bytes) Square;
  const uintptr_t* fake = kNoVtable + 2;
  memcpy(bytes, &fake, sizeof fake);
  CallAfterCacheMiss(square);
}

TEST(VptrProbe, ASoundObjectPassesAtTheDescriptorLimit) {
  std::string err;
  EXPECT_EQ(0, InChild(SoundObjectAtTheLimit, &err)) << err;
  EXPECT_EQ(std::string::npos, err.find("runtime error")) << err;
}

TEST(VptrProbe, ABrokenObjectIsStillReported) {
  std::string err;
  EXPECT_NE(0, InChild(BrokenObject, &err));
  EXPECT_NE(std::string::npos, err.find("which does not point to an object of type 'Shape'"))
      << err;
}

}  // namespace

#endif
