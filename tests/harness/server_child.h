// Servers of the current local RPC protocol for client tests and benchmarks,
// each run in a forked child process (its own memory and descriptors) that
// is stopped with SIGTERM when the object goes.
//   IdlinkdChild  the daemon's socket server (torvic::IPCServer) on its two
//                 sockets, with the settings of the process it runs in
//   EchoChild     a mirx session server that answers every request with the
//                 request's own type and items; after the peer was
//                 authenticated (types whose flags ask for it) the peer's
//                 uid follows as one more uint32 item. With `challengeFirst`
//                 it answers the first request of each connection with an
//                 authentication challenge (type 3, no items) and a type-3
//                 request with the string "challenge answered".
#ifndef OSTREL_TESTS_HARNESS_SERVER_CHILD_H
#define OSTREL_TESTS_HARNESS_SERVER_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace harness {

class ServerChild {
 public:
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  // Stops the child (SIGTERM) and waits for it.
  virtual ~ServerChild();
  pid_t pid() const { return pid_; }
  // Whether the child still runs.
  bool alive() const;

 protected:
  // Forks `serve` and waits until every path in `sockets` exists.
  ServerChild(const std::function<void()>& serve, const std::vector<std::string>& sockets);

 private:
  pid_t pid_ = -1;
};

class IdlinkdChild : public ServerChild {
 public:
  IdlinkdChild(const std::string& legacyPath, const std::string& currentPath);
};

class EchoChild : public ServerChild {
 public:
  // `signing` is the server's setting text ("disabled", "allowed", "required").
  EchoChild(const std::string& path, const std::string& signing = "disabled",
            bool challengeFirst = false);
};

}  // namespace harness

#endif
