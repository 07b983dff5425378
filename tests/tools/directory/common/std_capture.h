// What a piece of code writes to the C standard streams: both are sent to
// unnamed temporary files while it runs, then read back.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_STD_CAPTURE_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_STD_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace dircli_test {

struct Captured {
  std::string out, err;
};

inline int TempFile() {
  char name[] = "/tmp/capture-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

inline std::string Drain(int fd) {
  std::string text;
  char buf[512];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

inline Captured Capture(const std::function<void()>& f) {
  fflush(stdout);
  fflush(stderr);
  int out = TempFile(), err = TempFile();
  int savedOut = dup(1), savedErr = dup(2);
  dup2(out, 1);
  dup2(err, 2);
  f();
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return {Drain(out), Drain(err)};
}

inline std::string Stderr(const std::function<void()>& f) { return Capture(f).err; }

}  // namespace dircli_test

#endif
