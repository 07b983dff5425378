// An exclusive lock shared by every process of one network namespace, for
// tests that listen on fixed addresses and ports there (tests of one ctest
// run share a namespace and run in parallel). Held until the object goes.
#ifndef OSTREL_TESTS_HARNESS_NET_LOCK_H
#define OSTREL_TESTS_HARNESS_NET_LOCK_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace harness {

// The test collectors' published addresses and ports (tests/dc/README.md).
constexpr const char* kCollectorPorts = "collector-ports";

class NetLock {
 public:
  // `name` names what is shared, e.g. kCollectorPorts.
  explicit NetLock(const std::string& name) {
    struct stat ns = {};
    stat("/proc/self/ns/net", &ns);
    std::string path = "/tmp/ostrel-" + name + "." + std::to_string(ns.st_ino) + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0) {
      }
  }
  ~NetLock() {
    if (fd_ >= 0) close(fd_);
  }
  NetLock(const NetLock&) = delete;
  NetLock& operator=(const NetLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace harness

#endif
