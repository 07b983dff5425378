// A NIS host for a test: inside the harness's mount namespace the caller
// gets a network and UTS namespace of its own (loopback up, the NIS domain
// set), a real rpcbind, and the real NIS clients run with a deadline.
#ifndef OSTREL_TESTS_DAEMONS_YPBRIDGED_NIS_HOST_H
#define OSTREL_TESTS_DAEMONS_YPBRIDGED_NIS_HOST_H

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/ypbridged/store/nis_globals.h"
#include "harness/spawn.h"

namespace nishost {

struct Result {
  int rc = -1;
  std::string out, err;
};

inline long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Starts `argv` with its output on pipes (or on /dev/null with `quiet`).
inline pid_t Start(const std::vector<std::string>& argv, int* outFd = nullptr, int* errFd = nullptr) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  int o[2] = {-1, -1}, e[2] = {-1, -1};
  if (outFd && pipe2(o, O_CLOEXEC) != 0) return -1;
  if (errFd && pipe2(e, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd ? o[1] : devnull, 1);
    dup2(errFd ? e[1] : devnull, 2);
    harness::ExecPathOrReport(v[0], v.data());
  }
  if (outFd) {
    close(o[1]);
    *outFd = o[0];
  }
  if (errFd) {
    close(e[1]);
    *errFd = e[0];
  }
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL after `graceMs`; its exit status.
inline int Stop(pid_t pid, int graceMs = 5000) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  long end = NowMs() + graceMs;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (NowMs() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `argv` to its end, at most `timeoutMs` (then killed, rc 124). The
// output is what the program wrote until it exited: a child it left behind
// (a daemon's watchdog) may keep the pipes open.
inline Result Run(const std::vector<std::string>& argv, int timeoutMs = 20000) {
  Result r;
  int fds[2] = {-1, -1};
  pid_t pid = Start(argv, &fds[0], &fds[1]);
  if (pid < 0) return r;
  long end = NowMs() + timeoutMs;
  int status = 0;
  bool exited = false;
  auto drain = [&](int wait) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, wait) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  };
  while ((fds[0] >= 0 || fds[1] >= 0) && !exited) {
    if (NowMs() > end) break;
    drain(100);
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (exited) {
    for (int i = 0; i < 20 && (fds[0] >= 0 || fds[1] >= 0); ++i) drain(0);
  } else if (fds[0] < 0 && fds[1] < 0 && NowMs() <= end) {
    // Both pipes closed: the program is ending.
    while (!exited && NowMs() <= end) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      if (!exited) usleep(10000);
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.rc = 124;
    return r;
  }
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  long end = NowMs() + ms;
  while (!cond()) {
    if (NowMs() > end) return false;
    usleep(20000);
  }
  return true;
}

inline bool PortOpen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// In the harness's child (tmpfs over "/run" and "/var/yp" already): a
// network namespace with loopback up and the NIS domain `domain`.
inline bool EnterHost(const std::string& domain) {
  if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  mkdir("/var/yp/binding", 0755);
  return ok && setdomainname(domain.c_str(), domain.size()) == 0;
}

// A real rpcbind of this host, answering on port 111.
inline pid_t StartRpcbind() {
  pid_t pid = Start({"/usr/sbin/rpcbind", "-w", "-f"});
  WaitUntil([] { return PortOpen(111) && access("/run/rpcbind.sock", F_OK) == 0; }, 10000);
  return pid;
}

// The lines the program logs in this process while it lives.
class LogLines {
 public:
  LogLines() {
    nis::SetLogSink([this](int, const std::string& l) {
      std::lock_guard<std::mutex> g(m_);
      all_.push_back(l);
    });
  }
  ~LogLines() { nis::SetLogSink(nullptr); }
  int count(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(std::count_if(all_.begin(), all_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  std::mutex m_;
  std::vector<std::string> all_;
};

// ypbind for `domain`, bound to the server on 127.0.0.1; -1 when it did not
// bind within 15 s.
inline pid_t StartYpbind(const std::string& domain) {
  { std::ofstream("/run/yp.conf") << "domain " << domain << " server 127.0.0.1\n"; }
  pid_t pid = Start({"/usr/sbin/ypbind", "-n", "-f", "/run/yp.conf"});
  for (int i = 0; i < 150; ++i) {
    if (Run({"ypwhich", "-d", domain}, 5000).rc == 0) return pid;
    usleep(100000);
  }
  Stop(pid);
  return -1;
}

// A neighbour host: a network namespace of its own joined to this one by a
// veth pair, this side 10.231.0.1/24, the neighbour 10.231.0.2/24.
// OnPeer() prefixes a command to run it there.
class VethPeer {
 public:
  VethPeer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      char b = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      (void)!write(ready[1], &b, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char b = 0;
    ok_ = read(ready[0], &b, 1) == 1 && b == 1;
    close(ready[0]);
    std::string pid = std::to_string(pid_);
    ok_ = ok_ && Run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", pid}).rc == 0 &&
          Run({"ip", "addr", "add", "10.231.0.1/24", "dev", "v0"}).rc == 0 &&
          Run({"ip", "link", "set", "v0", "up"}).rc == 0 &&
          Run(OnPeer({"ip", "addr", "add", "10.231.0.2/24", "dev", "v1"})).rc == 0 &&
          Run(OnPeer({"ip", "link", "set", "v1", "up"})).rc == 0 &&
          Run(OnPeer({"ip", "link", "set", "lo", "up"})).rc == 0;
  }
  ~VethPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::vector<std::string> OnPeer(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"nsenter", "--net=/proc/" + std::to_string(pid_) + "/ns/net"});
    return argv;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace nishost

#endif
