// Catches what programs send to syslog: a datagram socket bound at "/dev/log"
// (in a namespace with Isolated::privateDevices()), drained by a thread of
// its own so that no sender ever waits on a full queue.
#ifndef OSTREL_TESTS_HARNESS_SYSLOG_CATCHER_H
#define OSTREL_TESTS_HARNESS_SYSLOG_CATCHER_H

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class SyslogCatcher {
 public:
  explicit SyslogCatcher(const std::string& path = "/dev/log") : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      chmod(path.c_str(), 0666);
      thread_ = std::thread([this] { drain(); });
    }
  }
  ~SyslogCatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  SyslogCatcher(const SyslogCatcher&) = delete;
  SyslogCatcher& operator=(const SyslogCatcher&) = delete;

  bool listening() const { return thread_.joinable(); }
  // Every message so far, as sent ("<priority>time identity[pid]: text").
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> l(m_);
    return messages_;
  }
  // Whether a message holds `text`, waiting up to `timeoutMs` for it.
  bool saw(const std::string& text, int timeoutMs = 0) {
    for (int waited = 0;; waited += 10) {
      for (const std::string& m : messages()) {
        if (m.find(text) != std::string::npos) return true;
      }
      if (waited >= timeoutMs) return false;
      usleep(10000);
    }
  }

 private:
  void drain() {
    char buf[8192];
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> l(m_);
      messages_.emplace_back(buf, static_cast<size_t>(n));
    }
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> messages_;
};

}  // namespace harness

#endif
