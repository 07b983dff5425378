// Runs tests/servers/audit_test_server.py, the Python stand-in for the audit
// daemon's socket, and reads what it recorded (one JSON object per received
// message).
#ifndef OSTREL_TESTS_LIB_CLIENT_COMMON_AUDIT_SERVER_H
#define OSTREL_TESTS_LIB_CLIENT_COMMON_AUDIT_SERVER_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

extern char** environ;

namespace testsrv {

struct Options {
  std::string socket;
  std::string passwd;     // local passwd file
  std::string directory;  // users as the directory would give them; optional
  std::string record;     // JSON lines of received messages
  std::string signing = "disabled";
  bool badReplySignature = false;  // sign replies wrongly
};

// Ends a test server process: SIGTERM, then SIGKILL when it has not exited
// within `seconds`; reaps it either way. True when SIGTERM was enough.
inline bool StopServer(pid_t pid, int seconds = 5) {
  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++: the call itself.
  int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  kill(pid, SIGTERM);
  int r = -1;
  if (exited >= 0) {
    struct pollfd p = {exited, POLLIN, 0};
    while ((r = poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    close(exited);
  }
  if (r != 1) kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return r == 1;
}

// Starts `args` (found on PATH) and waits until it has a socket at `socket`;
// the process id. Throws std::runtime_error when it cannot start, exits or
// stays without a socket for 10 seconds (then it is stopped).
inline pid_t SpawnServer(std::vector<std::string> args, const std::string& socket) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  // The servers rename their socket into place once they listen.
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return pid;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error(args[0] + " exited");
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  StopServer(pid);
  throw std::runtime_error(args[0] + " did not come up");
}

// A server process on a socket: stopped, and its socket removed, when it goes.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True when the server ended on SIGTERM (false: killed, or not running).
  bool stop() {
    if (pid_ <= 0) return false;
    bool ended = StopServer(pid_);
    pid_ = -1;
    unlink(socket_.c_str());
    return ended;
  }

 protected:
  void start(const std::vector<std::string>& args, const std::string& socket) {
    socket_ = socket;
    pid_ = SpawnServer(args, socket);
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

#ifdef AUDITSVCD_HARNESS
// The audit daemon's harness program: the real socket server with the test
// auditor, users from the namespace's /etc/passwd, no directory client.
class HarnessServer : public ServerProcess {
 public:
  explicit HarnessServer(const std::string& socket) { start({AUDITSVCD_HARNESS, socket}, socket); }
};
#endif

class AuditServer : public ServerProcess {
 public:
  explicit AuditServer(Options o) : o_(std::move(o)) { start(); }

  // Every message recorded so far.
  std::vector<std::shared_ptr<rapidjson::Document>> records() const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    std::ifstream in(o_.record);
    std::string line;
    while (std::getline(in, line)) {
      auto d = std::make_shared<rapidjson::Document>();
      d->Parse(line.c_str());
      if (d->HasParseError()) throw std::runtime_error("bad record line: " + line);
      out.push_back(d);
    }
    return out;
  }

 private:
  void start() {
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/servers/audit_test_server.py";
    std::vector<std::string> args = {"python3", script, o_.socket, "--passwd", o_.passwd,
                                     "--record", o_.record, "--signing", o_.signing};
    if (o_.badReplySignature) args.push_back("--bad-reply-signature");
    if (!o_.directory.empty()) {
      args.push_back("--directory");
      args.push_back(o_.directory);
    }
    ServerProcess::start(args, o_.socket);
  }

  Options o_;
};

inline const rapidjson::Value& Field(const rapidjson::Value& v, const char* name) {
  if (!v.IsObject() || !v.HasMember(name)) throw std::runtime_error(std::string("no field ") + name);
  return v[name];
}

inline std::string Str(const rapidjson::Value& v, const char* name) {
  const rapidjson::Value& f = Field(v, name);
  return f.IsNull() ? std::string("<null>") : std::string(f.GetString());
}

}  // namespace testsrv

#endif
