// A relay on 127.0.0.1 in front of the test DC's SMB port (one connection)
// that hands each whole answer frame (Direct TCP header included) to an
// editor until the editor says it changed one; the editor may also hang up
// after that frame is sent.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_DC_SMB2_EDITING_RELAY_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_DC_SMB2_EDITING_RELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/libulmo/smb2/smb2_client.h"

class Smb2EditingRelay {
 public:
  // `edit`(frame, hangUp): true when it changed the frame (or set *hangUp).
  using Editor = std::function<bool(std::string* frame, bool* hangUp)>;

  explicit Smb2EditingRelay(Editor edit) : edit_(std::move(edit)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("relay listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Smb2EditingRelay() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  Smb2EditingRelay(const Smb2EditingRelay&) = delete;
  Smb2EditingRelay& operator=(const Smb2EditingRelay&) = delete;

  uint16_t port() const { return port_; }
  bool tampered() const { return tampered_; }

 private:
  void run() {
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(torvic::kSmbPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
    close(server);
    close(client);
  }
  // Client to server as it comes; server to client frame by frame.
  void pump(int client, int server) {
    std::string fromServer;
    char buf[65536];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(p, 2, 10000) <= 0) return;
      if (p[0].revents) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0 || send(server, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
      if (p[1].revents) {
        ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0) return;
        fromServer.append(buf, static_cast<size_t>(n));
        while (fromServer.size() >= 4) {
          size_t len = static_cast<size_t>(static_cast<uint8_t>(fromServer[1])) << 16 |
                       static_cast<size_t>(static_cast<uint8_t>(fromServer[2])) << 8 |
                       static_cast<uint8_t>(fromServer[3]);
          if (fromServer.size() < 4 + len) break;
          std::string frame = fromServer.substr(0, 4 + len);
          fromServer.erase(0, 4 + len);
          bool hangUp = false;
          if (!tampered_ && edit_(&frame, &hangUp)) tampered_ = true;
          if (send(client, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
              hangUp) {
            return;
          }
        }
      }
    }
  }

  Editor edit_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> tampered_{false};
  std::thread thread_;
};

#endif
