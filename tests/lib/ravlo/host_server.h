// Runs tests/servers/audit_host_test_server.py (the audit daemon's socket as
// the audit host utilities see it) and reads what it recorded.
#ifndef OSTREL_TESTS_LIB_RAVLO_HOST_SERVER_H
#define OSTREL_TESTS_LIB_RAVLO_HOST_SERVER_H

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/lib/client_common/audit_server.h"
#include "harness/spawn.h"

namespace ravlotest {

class HostServer {
 public:
  // `env`: settings of the server's answers (AUDIT_HOST_RUNLEVEL,
  // AUDIT_HOST_AUDITED).
  HostServer(std::string socket, std::string passwd, std::string record,
             std::vector<std::pair<std::string, std::string>> env = {})
      : socket_(std::move(socket)), record_(std::move(record)) {
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/servers/audit_host_test_server.py";
    std::vector<std::string> args = {"python3", script, socket_, "--passwd", passwd, "--record", record_};
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      harness::ChildFailed("cannot run ", 127, "python3");
    }
    for (int i = 0; i < 1000; ++i) {
      struct stat st;
      if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("audit host test server exited");
      }
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    stop();
    throw std::runtime_error("audit host test server did not come up");
  }
  ~HostServer() { stop(); }
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    testsrv::StopServer(pid_);
    pid_ = -1;
    unlink(socket_.c_str());
  }

  std::vector<std::shared_ptr<rapidjson::Document>> records() const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      auto d = std::make_shared<rapidjson::Document>();
      d->Parse(line.c_str());
      if (!d->HasParseError()) out.push_back(d);
    }
    return out;
  }

  // The records of one message type.
  std::vector<std::shared_ptr<rapidjson::Document>> of(int type) const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    for (auto& d : records())
      if (d->IsObject() && d->HasMember("type") && (*d)["type"].GetInt() == type) out.push_back(d);
    return out;
  }

 private:
  std::string socket_, record_;
  pid_t pid_ = -1;
};

}  // namespace ravlotest

#endif
