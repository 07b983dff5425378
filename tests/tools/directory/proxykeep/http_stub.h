// A plain HTTP server on a free loopback port, served by a thread of its
// own: every request is answered with the given status and a two-byte body,
// and the connection closed.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_PROXYKEEP_HTTP_STUB_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_PROXYKEEP_HTTP_STUB_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace proxytest {

class HttpServer {
 public:
  explicit HttpServer(const std::string& status = "200 OK")
      : reply_("HTTP/1.1 " + status + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[1024];
      pollfd q{c, POLLIN, 0};
      while (request.find("\r\n\r\n") == std::string::npos && poll(&q, 1, 5000) == 1) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Counted before the answer: a client that has its answer may ask
      // for the count at once.
      ++requests_;
      if (write(c, reply_.data(), reply_.size()) < 0) {
        // The client went; nothing to do.
      }
      close(c);
    }
  }

  const std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace proxytest

#endif
