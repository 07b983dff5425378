// The Python DNS peer (dns_peer.py) as a child process of a test: started on
// an address of its own, ready when constructed, killed when destroyed.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_NAMEREGISTER_DNS_PEER_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_NAMEREGISTER_DNS_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/spawn.h"

class DnsPeer {
 public:
  DnsPeer(const std::string& address, const std::string& modes, const std::string& journal)
      : journal_(journal) {
    const std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/tools/directory/nameregister/dns_peer.py";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const char* argv[] = {"python3", script.c_str(), address.c_str(), modes.c_str(), journal.c_str(), nullptr};
      harness::ExecPathOrReport("python3", const_cast<char* const*>(argv));
    }
    // Ready once it takes connections.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    for (int i = 0; i < 200 && !ready_; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ready_ = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      close(fd);
      if (!ready_) usleep(50000);
    }
  }
  ~DnsPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The journal's lines that start with `prefix`.
  int count(const std::string& prefix) const {
    std::ifstream in(journal_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  std::string journal() const {
    std::ifstream in(journal_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string journal_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

#endif
