// A UDP peer on a free port of 127.0.0.1 for the probes' tests: each
// datagram it gets is handed to `answer`, whose datagrams go back to the
// sender, until the peer is destroyed.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_UDP_PEER_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_UDP_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace udppeer {

// Binds `fd` to a free port of 127.0.0.1 and gives the port.
inline uint16_t BindLoopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class UdpPeer {
 public:
  typedef std::function<std::vector<std::string>(const std::string&)> Answer;

  explicit UdpPeer(Answer answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(fd_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      ++requests_;
      for (const std::string& d : answer_(std::string(buf, static_cast<size_t>(n))))
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Answer answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A port of 127.0.0.1 on which nothing listens for UDP (bound, then freed).
inline uint16_t ClosedUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  uint16_t port = BindLoopback(fd);
  close(fd);
  return port;
}

}  // namespace udppeer

#endif
