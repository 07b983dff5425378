// A TCP relay on 127.0.0.1 in front of the test domain controller, so a test
// can take the controller away and bring it back (or make it answer never)
// without touching the controller that other tests share.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_DC_TCP_RELAY_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_DC_TCP_RELAY_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

class TcpRelay {
 public:
  // Relays to 127.0.0.1:`target`; with `silent`, accepts and never answers.
  explicit TcpRelay(int target, bool silent = false);
  ~TcpRelay();

  int port() const { return port_; }
  // Closes the listener and every relayed connection: the peer is gone.
  void down();
  // Listens on the same port again.
  void up();

 private:
  void listen();
  void loop();
  void closeAll();

  const int target_;
  const bool silent_;
  int port_ = 0;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mtx_;
  std::vector<std::pair<int, int>> pairs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

namespace tcp_relay_detail {

inline int ConnectTarget(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace tcp_relay_detail

inline TcpRelay::TcpRelay(int target, bool silent) : target_(target), silent_(silent) {
  if (pipe(wake_) != 0) throw std::runtime_error("pipe");
  listen();
  thread_ = std::thread([this] { loop(); });
}

inline TcpRelay::~TcpRelay() {
  stop_ = true;
  char c = 0;
  (void)!write(wake_[1], &c, 1);
  thread_.join();
  closeAll();
  close(wake_[0]);
  close(wake_[1]);
}

inline void TcpRelay::listen() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("relay listen");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  std::lock_guard<std::mutex> g(mtx_);
  listenFd_ = fd;
}

inline void TcpRelay::closeAll() {
  std::lock_guard<std::mutex> g(mtx_);
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  for (auto& p : pairs_) {
    close(p.first);
    if (p.second >= 0) close(p.second);
  }
  pairs_.clear();
}

inline void TcpRelay::down() {
  closeAll();
  char c = 0;
  (void)!write(wake_[1], &c, 1);
}

inline void TcpRelay::up() {
  listen();
  char c = 0;
  (void)!write(wake_[1], &c, 1);
}

inline void TcpRelay::loop() {
  char buf[16384];
  while (!stop_) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> g(mtx_);
      fds.push_back({wake_[0], POLLIN, 0});
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      for (auto& p : pairs_) {
        fds.push_back({p.first, POLLIN, 0});
        if (p.second >= 0) fds.push_back({p.second, POLLIN, 0});
      }
    }
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents != 0) {
      (void)!read(wake_[0], buf, sizeof buf);
      continue;  // the set of descriptors changed
    }
    std::lock_guard<std::mutex> g(mtx_);
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == listenFd_) {
        int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;  // the listener is non-blocking
        int t = silent_ ? -1 : tcp_relay_detail::ConnectTarget(target_);
        if (!silent_ && t < 0) {
          close(c);
          continue;
        }
        pairs_.push_back({c, t});
        continue;
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        auto& pr = pairs_[i];
        int other = p.fd == pr.first ? pr.second : p.fd == pr.second ? pr.first : -2;
        if (other == -2) continue;
        // An event that belonged to a descriptor closed and reused meanwhile
        // reads nothing and is ignored, without blocking the relay.
        ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        bool ok = n > 0;
        if (ok && other >= 0) ok = send(other, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        if (!ok) {
          close(pr.first);
          if (pr.second >= 0) close(pr.second);
          pairs_.erase(pairs_.begin() + static_cast<long>(i));
        }
        break;
      }
    }
  }
}

#endif
