// A Unix stream socket that takes connections into its listen queue and never
// answers: the socket of a daemon that is stopped (SIGSTOP) as its clients
// meet it.
#ifndef OSTREL_TESTS_HARNESS_SILENT_SOCKET_H
#define OSTREL_TESTS_HARNESS_SILENT_SOCKET_H

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace harness {

class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) {
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 50) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  // Whether the socket is bound and listening.
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace harness

#endif
