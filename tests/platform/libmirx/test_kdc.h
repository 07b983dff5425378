// A loopback MIT KDC for one test: realm EXAMPLE.TEST in a private temporary
// directory with its own kdc.conf and krb5.conf, krb5kdc in the foreground on
// a free 127.0.0.1 port, and a user principal. The process environment points
// KRB5_CONFIG and KRB5_KDC_PROFILE at the private files while it lives.
#ifndef OSTREL_TESTS_PLATFORM_LIBMIRX_TEST_KDC_H
#define OSTREL_TESTS_PLATFORM_LIBMIRX_TEST_KDC_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "harness/spawn.h"

namespace torvictest {

// Runs argv with stdin fed from `input`, stdout/stderr into `output`;
// returns the exit status (-1 when it could not run).
inline int RunTool(const std::vector<std::string>& argv, const std::string& input,
                   std::string* output = nullptr) {
  int in[2], out[2];
  if (pipe(in) != 0) return -1;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  // Made before the fork: the caller may have threads, and the child makes
  // only system calls until its exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    harness::ExecPathOrReport(args[0], args.data());
  }
  close(in[0]);
  close(out[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// RunTool's status and output together.
struct ToolOutput {
  int status = -1;
  std::string out;  // standard output and error
};
inline ToolOutput RunToolOutput(const std::vector<std::string>& argv, const std::string& input = "") {
  ToolOutput r;
  r.status = RunTool(argv, input, &r.out);
  return r;
}

inline int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class TestKdc {
 public:
  static constexpr const char* kRealm = "EXAMPLE.TEST";
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Alice-pw-1";

  TestKdc() {
    port_ = FreeLoopbackPort();
    std::string p = std::to_string(port_);
    const std::string& d = dir_.path();
    kdcConf_ = dir_.write("kdc.conf",
                          "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + p +
                              "\n kdc_tcp_listen = 127.0.0.1:" + p +
                              "\n[realms]\n EXAMPLE.TEST = {\n  database_name = " + d +
                              "/principal\n  key_stash_file = " + d + "/stash\n  acl_file = " + d +
                              "/kadm5.acl\n  kdc_listen = 127.0.0.1:" + p +
                              "\n  kdc_tcp_listen = 127.0.0.1:" + p +
                              "\n }\n[logging]\n kdc = FILE:" + d + "/kdc.log\n");
    dir_.write("kadm5.acl", "");
    krb5Conf_ = dir_.write("krb5.conf",
                           "[libdefaults]\n default_realm = EXAMPLE.TEST\n dns_lookup_kdc = false\n"
                           " dns_lookup_realm = false\n rdns = false\n"
                           "[realms]\n EXAMPLE.TEST = {\n  kdc = 127.0.0.1:" + p + "\n }\n");
    setenv("KRB5_CONFIG", krb5Conf_.c_str(), 1);
    setenv("KRB5_KDC_PROFILE", kdcConf_.c_str(), 1);
    ok_ = RunTool({"kdb5_util", "create", "-s", "-r", kRealm, "-P", "Master-pw-1"}, "", &log_) == 0 &&
          RunTool({"kadmin.local", "-r", kRealm, "-q",
                   std::string("addprinc -pw ") + kPassword + " " + kUser},
                  "", &log_) == 0 &&
          StartKdc();
  }

  ~TestKdc() {
    if (kdcPid_ > 0) {
      kill(kdcPid_, SIGTERM);
      int status;
      waitpid(kdcPid_, &status, 0);
    }
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5_KDC_PROFILE");
  }

  bool ok() const { return ok_; }
  const std::string& log() const { return log_; }
  const harness::TempDir& dir() const { return dir_; }
  const std::string& krb5Conf() const { return krb5Conf_; }

  // kinit of the user into a FILE cache; true on success.
  bool kinit(const std::string& cache) {
    return RunTool({"kinit", "-c", "FILE:" + cache, kUser}, std::string(kPassword) + "\n", &log_) ==
           0;
  }

 private:
  bool StartKdc() {
    kdcPid_ = fork();
    if (kdcPid_ < 0) return false;
    if (kdcPid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("krb5kdc", "krb5kdc", "-n", "-r", kRealm, static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, "krb5kdc");
    }
    // Ready once the TCP listener accepts.
    for (int i = 0; i < 200; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (up) return true;
      int status;
      if (waitpid(kdcPid_, &status, WNOHANG) == kdcPid_) {
        kdcPid_ = -1;
        return false;
      }
      struct timespec ts = {0, 50 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    return false;
  }

  harness::TempDir dir_;
  int port_ = -1;
  pid_t kdcPid_ = -1;
  std::string kdcConf_, krb5Conf_, log_;
  bool ok_ = false;
};

}  // namespace torvictest

#endif
