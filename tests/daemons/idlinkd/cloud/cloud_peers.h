// The real peers of the cloud client's tests: the scenario-driven HTTPS test
// server (tests/servers/cloud_test_server.py) and tinyproxy.
#ifndef OSTREL_TESTS_ULMO_CLOUD_CLOUD_PEERS_H
#define OSTREL_TESTS_ULMO_CLOUD_CLOUD_PEERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace cloudtest {

inline pid_t Spawn(const std::vector<std::string>& argv, int* out) {
  int fds[2];
  if (out && pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (out) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    harness::ChildFailed("cannot run ", 127, args[0]);
  }
  if (out) {
    close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// How often `what` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One scenario step: `method` `path` answered 200 with `body`.
inline std::string Step(const std::string& method, const std::string& path,
                        const std::string& body) {
  rapidjson::Document d;
  d.SetObject();
  auto& a = d.GetAllocator();
  d.AddMember("method", rapidjson::Value(method.c_str(), a), a);
  d.AddMember("path", rapidjson::Value(path.c_str(), a), a);
  rapidjson::Value reply(rapidjson::kObjectType);
  reply.AddMember("body", rapidjson::Value(body.c_str(), a), a);
  d.AddMember("reply", reply, a);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  d.Accept(writer);
  return out.GetString();
}

// A scenario of the given steps (JSON objects, in order).
inline std::string Scenario(const std::vector<std::string>& steps) {
  std::string text = R"({"requests": [)";
  for (size_t i = 0; i < steps.size(); ++i) text += (i ? "," : "") + steps[i];
  return text + "]}";
}

// `text` as a JSON string (quotes and escapes).
inline std::string Quoted(const std::string& text) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return out.GetString();
}

// The message of the exception of type E that `f` throws.
template <class E>
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// One request as the server logged it.
struct LoggedRequest {
  std::string method, path, body, why, principal;
  std::map<std::string, std::string> headers;
  bool ok = false;
  // "" when absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// The port of a "PORT <n>" first line on `out` (closed here); 0 when none
// came within 30 s.
inline int ReadPort(int out) {
  std::string line;
  char c;
  pollfd p{out, POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(out, &c, 1) == 1 && c != '\n') line += c;
  close(out);
  return line.rfind("PORT ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
}

// Where and as whom the test server serves.
struct PeerOptions {
  std::vector<std::string> keytabs;  // accepted "negotiate" tokens
  std::vector<std::string> names;    // host names its certificate adds
  std::vector<std::string> listen;   // "address:port"; none: 127.0.0.1, a free port
};

class CloudPeer {
 public:
  // `keytab`: the keys with which steps marked "negotiate" are checked.
  explicit CloudPeer(const std::string& scenario, const std::string& keytab = "")
      : CloudPeer(scenario, PeerOptions{keytab.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{keytab},
                                        {}, {}}) {}
  CloudPeer(const std::string& scenario, const PeerOptions& options) {
    std::string file = dir_.write("scenario.json", scenario);
    int out = -1;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     OSTREL_SOURCE_DIR "/tests/servers/cloud_test_server.py",
                                     "--dir", dir_.path(), "--scenario", file};
    for (const std::string& k : options.keytabs) argv.insert(argv.end(), {"--keytab", k});
    for (const std::string& n : options.names) argv.insert(argv.end(), {"--name", n});
    for (const std::string& l : options.listen) argv.insert(argv.end(), {"--listen", l});
    pid_ = Spawn(argv, &out);
    port_ = ReadPort(out);
    if (port_ == 0) {
      Stop(pid_);
      throw std::runtime_error("cloud test server did not start");
    }
  }
  ~CloudPeer() { Stop(pid_); }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string caFile() const { return dir_.sub("ca.pem"); }
  // Lets the replies of "hold" steps go.
  void release() const { kill(pid_, SIGUSR1); }

  std::vector<LoggedRequest> requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(dir_.sub("requests.log"));
    std::string line;
    while (std::getline(in, line)) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      LoggedRequest r;
      r.method = d["method"].GetString();
      r.path = d["path"].GetString();
      r.body = d["body"].GetString();
      r.why = d["why"].GetString();
      r.principal = d["principal"].GetString();
      r.ok = d["ok"].GetBool();
      for (auto& h : d["headers"].GetObject()) r.headers[h.name.GetString()] = h.value.GetString();
      out.push_back(r);
    }
    return out;
  }

 private:
  harness::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A hashed CA directory (openssl rehash) in `dir` holding the test server's
// CA, as the IWA site check wants it.
inline std::string HashedCaDir(const CloudPeer& peer, const harness::TempDir& dir) {
  dir.write("peer-ca.pem", harness::ReadFile(peer.caFile()));
  pid_t pid = Spawn({"/usr/bin/openssl", "rehash", dir.path()}, nullptr);
  waitpid(pid, nullptr, 0);
  return dir.path();
}

// The CONNECT proxy that demands "Negotiate"
// (tests/servers/cloud_negotiate_proxy.py), accepting tokens for the keys of
// `keytab`, listening on `address`.
class NegotiateProxy {
 public:
  struct Connect {
    std::string target, principal, why;
    int status = 0;
    bool token = false;
  };

  NegotiateProxy(const std::string& keytab, const std::string& address) {
    int out = -1;
    pid_ = Spawn({"/usr/bin/python3", OSTREL_SOURCE_DIR "/tests/servers/cloud_negotiate_proxy.py",
                  "--dir", dir_.path(), "--keytab", keytab, "--listen", address},
                 &out);
    port_ = ReadPort(out);
    if (port_ == 0) {
      Stop(pid_);
      throw std::runtime_error("negotiate proxy did not start");
    }
  }
  ~NegotiateProxy() { Stop(pid_); }

  int port() const { return port_; }

  std::vector<Connect> connects() const {
    std::vector<Connect> out;
    std::ifstream in(dir_.sub("proxy.log"));
    std::string line;
    while (std::getline(in, line)) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      Connect c;
      c.target = d["target"].GetString();
      c.principal = d["principal"].GetString();
      c.why = d["why"].GetString();
      c.status = d["status"].GetInt();
      c.token = d["token"].GetBool();
      out.push_back(c);
    }
    return out;
  }

 private:
  harness::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// tinyproxy on 127.0.0.1, optionally demanding Basic authentication. Its
// port is one the kernel just handed out; when another process takes it
// first tinyproxy exits and the next free port is tried.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string& basicUser = "", const std::string& basicPassword = "") {
    for (int tries = 0; tries < 20 && pid_ < 0; ++tries)
      start("127.0.0.1", FreePort(), basicUser, basicPassword);
    if (pid_ < 0) throw std::runtime_error("tinyproxy did not start");
  }
  // tinyproxy on a loopback address and port of the caller's choice.
  TinyProxy(const std::string& address, int port) {
    start(address, port, "", "");
    if (pid_ < 0) throw std::runtime_error("tinyproxy did not start on " + address);
  }
  ~TinyProxy() { Stop(pid_); }

  std::string address() const { return host_ + ":" + std::to_string(port_); }
  // The log lines that record a request ("CONNECT 127.0.0.1:443 ...").
  std::string log() const { return harness::ReadFile(dir_.sub("tinyproxy.log")); }

 private:
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }

  static bool Accepts(const std::string& host, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    a.sin_port = htons(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  void start(const std::string& host, int port, const std::string& user,
             const std::string& password) {
    host_ = host;
    port_ = port;
    std::string conf = "Port " + std::to_string(port_) + "\nListen " + host_ +
                       "\nTimeout 30\nMaxClients 50\nLogLevel Connect\n"
                       "LogFile \"" + dir_.sub("tinyproxy.log") + "\"\n";
    if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
    std::string file = dir_.write("tinyproxy.conf", conf);
    pid_t pid = Spawn({"/usr/bin/tinyproxy", "-d", "-c", file}, nullptr);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // the port was taken
      if (Accepts(host_, port_)) {
        pid_ = pid;
        return;
      }
      usleep(10000);
    }
    Stop(pid);
  }

  harness::TempDir dir_;
  pid_t pid_ = -1;
  std::string host_;
  int port_ = 0;
};

}  // namespace cloudtest

#endif
