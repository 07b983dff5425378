// Captures what a piece of code writes to descriptor 2 (or 1).
#ifndef OSTREL_TESTS_AUTHZ_ROLESHELL_CAPTURE_H
#define OSTREL_TESTS_AUTHZ_ROLESHELL_CAPTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace roleshell_test {

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    FILE* f = tmpfile();
    tmp_ = dup(fileno(f));
    fclose(f);
    saved_ = dup(fd_);
    dup2(tmp_, fd_);
  }
  ~FdCapture() {
    restore();
    close(tmp_);
  }
  // Restores the descriptor and returns everything written to it.
  std::string take() {
    restore();
    std::string out;
    char buf[4096];
    lseek(tmp_, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(tmp_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_;
  int tmp_;
  int saved_;
};

}  // namespace roleshell_test

#endif
