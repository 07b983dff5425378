// The daemon's socket server for the PAM tests and the PAM benchmark, with
// the process's agent and an object cache, in a child process; and a relay
// in front of the test controller's LDAP port that a test can take down.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_SERVER_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_SERVER_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "daemons/idlinkd/front/ipc_server.h"
#include "harness/server_child.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"

namespace pamtest {

inline constexpr char kSocket1[] = "/var/ostrel/daemon";
inline constexpr char kSocket2[] = "/var/ostrel/daemon2";

inline torvic::IPCServer* gServer = nullptr;
inline void StopServer(int) {
  if (gServer != nullptr) gServer->setStop();
}

// The daemon's socket server with the process's agent and an object cache,
// in a child process.
class PamServer : public harness::ServerChild {
 public:
  explicit PamServer(torvic::ADAgent* agent)
      : ServerChild(
            [agent] {
              torvic::IPCServer server(kSocket1, kSocket2);
              server.getDCCache()->open("/var/ostrel/dc.cache", torvic::DB_CREATE);
              // Both caches, as the daemon opens them (a flush writes to both).
              server.getGCCache()->open("/var/ostrel/gc.cache", torvic::DB_CREATE);
              agent->setDCCache(server.getDCCache());
              server.setAgent(agent);
              gServer = &server;
              signal(SIGTERM, StopServer);
              server.loop();
              server.closeClientConnections();
            },
            {kSocket1, kSocket2}) {}
};

// A relay to the controller's LDAP port in a process of its own, so that no
// other process keeps its sockets open (a server forked from a process
// with the relay's listener would keep the port accepting after down()).
class RelayProcess {
 public:
  RelayProcess() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      TcpRelay relay(389);
      int port = relay.port();
      if (write(up[1], &port, sizeof port) != sizeof port) _exit(1);
      for (char c; read(down[0], &c, 1) == 1;) {
        if (c == 'd') relay.down();
        if (c == 'u') relay.up();
        if (write(up[1], &c, 1) != 1) break;
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    if (read(from_, &port_, sizeof port_) != sizeof port_) port_ = -1;
  }
  ~RelayProcess() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  // Takes the controller away (and waits until it is gone).
  void down() { command('d'); }
  void up() { command('u'); }

 private:
  void command(char c) {
    char done = 0;
    if (write(to_, &c, 1) != 1 || read(from_, &done, 1) != 1) throw std::runtime_error("relay");
  }
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
  int port_ = -1;
};

}  // namespace pamtest

#endif
