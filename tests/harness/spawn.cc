#include "harness/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

// The test process's own standard error, kept apart from descriptor 2,
// which a child redirects before its exec. Close-on-exec: a program that
// starts never sees it.
int TestStderr() {
  static const int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  return fd;
}
// Taken at start-up, before any test forks.
const int kTestStderr = TestStderr();

void Append(char* buf, size_t cap, size_t* len, const char* s) {
  while (*s && *len + 1 < cap) buf[(*len)++] = *s++;
}

void Say(const char* a, const char* b, int err) {
  char line[1024];
  size_t len = 0;
  Append(line, sizeof line, &len, "harness: ");
  Append(line, sizeof line, &len, a);
  Append(line, sizeof line, &len, b);
  Append(line, sizeof line, &len, ": ");
  // strerrordesc_np reads a static table, without locale or allocation.
  const char* reason = strerrordesc_np(err);
  Append(line, sizeof line, &len, reason ? reason : "unknown error");
  line[len++] = '\n';
  // Descriptor 2 may be a terminal in raw mode: a carriage return keeps the
  // line readable there.
  char onTerminal[1026];
  size_t tlen = 0;
  for (size_t i = 0; i < len && tlen + 2 < sizeof onTerminal; ++i) {
    if (line[i] == '\n') onTerminal[tlen++] = '\r';
    onTerminal[tlen++] = line[i];
  }
  ssize_t ignored = write(2, isatty(2) ? onTerminal : line, isatty(2) ? tlen : len);
  if (kTestStderr >= 0) ignored = write(kTestStderr, line, len);
  (void)ignored;
}

}  // namespace

void ExecOrReport(const char* path, char* const argv[], char* const envp[]) {
  execve(path, argv, envp ? envp : environ);
  int err = errno;
  Say("cannot run ", path, err);
  _exit(kCannotRun);
}

void ExecPathOrReport(const char* file, char* const argv[]) {
  execvp(file, argv);
  int err = errno;
  Say("cannot run ", file, err);
  _exit(kCannotRun);
}

void ChildFailed(const char* what, int code, const char* detail) {
  int err = errno;
  Say(what, detail, err);
  _exit(code);
}

}  // namespace harness
