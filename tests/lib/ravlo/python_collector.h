// The Python test collector (tests/servers/test_collector.py) as a child
// process, its knobs written to its control file and its JSON-lines log read
// back. It accepts with the keys of a keytab (GSS mode) or runs plain. Also
// the hex and digest forms its log and decoder use.
#ifndef OSTREL_TESTS_LIB_RAVLO_PYTHON_COLLECTOR_H
#define OSTREL_TESTS_LIB_RAVLO_PYTHON_COLLECTOR_H

#include <openssl/sha.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/spawn.h"

namespace pytest {

typedef std::shared_ptr<rapidjson::Document> Entry;

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return Hex(std::string(reinterpret_cast<char*>(d), sizeof d));
}

inline std::string Str(const rapidjson::Value& v, const char* key) {
  return v.IsObject() && v.HasMember(key) && v[key].IsString() ? v[key].GetString() : "";
}

inline long Int(const rapidjson::Value& v, const char* key) {
  return v.IsObject() && v.HasMember(key) && v[key].IsInt64() ? static_cast<long>(v[key].GetInt64())
                                                              : -1;
}

inline bool Flag(const rapidjson::Value& v, const char* key) {
  return v.IsObject() && v.HasMember(key) && v[key].IsBool() && v[key].GetBool();
}

class PyCollector {
 public:
  // `dir` holds the log, port and control files; `keytab` empty: plain mode;
  // `port` 0: one the system chooses.
  PyCollector(const std::string& dir, const std::string& address, const std::string& keytab,
              const std::vector<std::string>& extra = {}, int port = 0)
      : address_(address) {
    mkdir(dir.c_str(), 0700);
    std::string tag = dir + "/collector-" + address;
    log_ = tag + ".log";
    control_ = tag + ".json";
    std::string portFile = tag + ".port";
    // A fresh instance: nothing of an earlier one on this address is read.
    for (const std::string& f : {log_, control_, portFile}) unlink(f.c_str());
    std::vector<std::string> argv{"/usr/bin/python3", "-B",
                                  OSTREL_SOURCE_DIR "/tests/servers/test_collector.py",
                                  "--listen", address + ":" + std::to_string(port), "--log",
                                  log_, "--port-file", portFile, "--control", control_};
    if (keytab.empty()) {
      argv.push_back("--plain");
    } else {
      argv.push_back("--keytab");
      argv.push_back(keytab);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Made before the fork: the test may have threads, and the child makes
    // only system calls until its exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Ends with its parent, also when a test or benchmark dies.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      harness::ExecOrReport(args[0], args.data());
    }
    if (!Await([&] { return access(portFile.c_str(), R_OK) == 0; }))
      throw std::runtime_error("the test collector did not start");
    std::ifstream in(portFile);
    in >> port_;
  }
  ~PyCollector() { stop(); }
  PyCollector(const PyCollector&) = delete;
  PyCollector& operator=(const PyCollector&) = delete;

  int port() const { return port_; }
  std::string target(const std::string& spn) const {
    return address_ + ":" + std::to_string(port_) + ":" + spn;
  }

  // Replaces the knobs (a JSON object); the collector reads them before its
  // next decision.
  void knobs(const std::string& json) const {
    std::string tmp = control_ + ".tmp";
    std::ofstream(tmp) << json;
    rename(tmp.c_str(), control_.c_str());
  }

  // Ends the collector at once (SIGKILL) or in order (SIGTERM).
  void kill() { end(SIGKILL); }
  void stop() { end(SIGTERM); }

  // The log's entries of one event ("" for all), in order.
  std::vector<Entry> entries(const std::string& event = "") const {
    std::vector<Entry> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      Entry e = std::make_shared<rapidjson::Document>();
      e->Parse(line.c_str());
      if (e->HasParseError()) continue;  // a line still being written
      if (event.empty() || Str(*e, "event") == event) out.push_back(e);
    }
    return out;
  }

  // Waits until the log holds `count` entries of `event`; false after 20 s.
  bool waitFor(const std::string& event, size_t count = 1) const {
    return Await([&] { return entries(event).size() >= count; });
  }

 private:
  static bool Await(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void end(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string address_, log_, control_;
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace pytest

#endif
