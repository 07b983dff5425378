// Small helpers shared by the harnesses: handing the input to a parser that
// reads a socket, or one that reads a file.
#ifndef OSTREL_FUZZ_FUZZ_UTIL_H
#define OSTREL_FUZZ_FUZZ_UTIL_H

#include <fcntl.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "zolt/log.h"

namespace fuzz {

// Turns the framework's logging off: the parsers' complaints about bad input
// would go to syslog for every input and slow the run to a crawl.
inline void QuietLogs() { zolt::Logger::GetLogger("")->setLevel(zolt::Logger::DISABLED); }

// A Unix socket pair whose far end has sent `data` and shut its writing side,
// so the near end reads the input and then end of file, never waits. Both
// ends are closed with the object.
class FedSocket {
 public:
  FedSocket(const uint8_t* data, size_t size) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) abort();
    // The pair's buffer holds far more than the largest input (-max_len).
    int big = 1 << 20;
    setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    for (size_t sent = 0; sent < size;) {
      ssize_t n = send(fds_[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) abort();
      sent += static_cast<size_t>(n);
    }
    shutdown(fds_[1], SHUT_WR);
  }
  ~FedSocket() {
    close(fds_[0]);
    close(fds_[1]);
  }
  FedSocket(const FedSocket&) = delete;
  FedSocket& operator=(const FedSocket&) = delete;
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

// A private directory for the run under $TMPDIR (or /tmp), made once and
// reused by every input.
inline const std::string& WorkDir() {
  static const std::string dir = [] {
    const char* top = getenv("TMPDIR");
    std::string tmpl = std::string(top != nullptr && *top ? top : "/tmp") + "/ostrel-fuzz.XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) abort();
    return tmpl + "/";
  }();
  return dir;
}

// Empties the run's directory.
inline void ClearWorkDir() {
  auto remove = [](const char* path, const struct stat*, int, struct FTW* at) {
    if (at->level > 0) ::remove(path);
    return 0;
  };
  nftw(WorkDir().c_str(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// Replaces `path` with exactly the input's bytes.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace fuzz

#endif
