// Running the directory-client daemon program as the administrator does,
// inside a test namespace: its fixed paths, the start and stop commands,
// pings on both sockets and a configuration against the test DC.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_DAEMON_RUN_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_DAEMON_RUN_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/spawn.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libmirx/ipc_connect.h"

namespace daemonrun {

inline const char* const kDaemon = OSTREL_BINARY_DIR "/daemons/idlinkd/idlinkd";
inline const char* const kLog = "/var/ostrel/idlinkd.log";
inline const char* const kWatchArgs = "/var/ostrel/agentguard.args";
inline const char* const kSocket1 = "/var/ostrel/daemon";
inline const char* const kSocket2 = "/var/ostrel/daemon2";

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int rc = -1;
  std::string out, err;
};

// Runs the daemon program with `args`; waits for the command to return.
inline RunResult RunDaemon(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  RunResult r;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    r.err = "pipe failed";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::vector<char*> argv{const_cast<char*>(kDaemon)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDaemon, argv.data());
    harness::ChildFailed("cannot run ", 127, kDaemon);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  // The detached daemon keeps no copy of the pipes: they end with the command.
  char buf[4096];
  ssize_t n;
  while ((n = read(outPipe[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (cond()) return true;
    usleep(20000);
  }
  return cond();
}

// How often `text` occurs in the daemon's log.
inline int LogCount(const std::string& text) {
  std::string log = ReadAll(kLog);
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

inline bool Alive(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z';
}

inline pid_t DaemonPid() {
  std::string s = ReadAll("/var/run/idlinkd.pid");
  return s.empty() ? 0 : static_cast<pid_t>(std::stol(s));
}

inline pid_t WatchdogPid() {
  std::string s = ReadAll(kWatchArgs);
  std::istringstream in(s);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// One current-protocol control ping; the daemon state, or -1 (`dc` gets the
// controller the daemon names).
inline int ControlPing(int timeout = 10, std::string* dc = nullptr) {
  MsgStatus st = 0;
  SessionClientData* s = SessionConnectWithTimeout(kSocket2, GetMsgTable(), timeout, timeout, 5,
                                                   MIRX2_SIGN_ALLOWED, &st);
  if (s == nullptr) return -1;
  MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), 48, &st);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, timeout, &st);
  MsgFree(req);
  int state = -1;
  if (reply != nullptr) {
    MsgType type = 0;
    int32_t daemonState = -1, dcState = -1;
    char* dcName = nullptr;
    if (MsgReadMsgType(reply, &type) == 0 && MsgReadInt32(reply, &daemonState) == 0 &&
        MsgReadInt32(reply, &dcState) == 0 && MsgReadString(reply, &dcName) == 0) {
      state = daemonState;
      if (dc != nullptr && dcName != nullptr) *dc = dcName;
    }
    FreeString(dcName, 0);
    MsgFree(reply);
  }
  SessionClientClose(s);
  return state;
}

inline bool LegacyPing() {
  try {
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.ping();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}


inline std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '$') out += '\\';
    out += c;
  }
  return out;
}

inline std::string Conf(const harness::TestDc& dc, const std::string& extra) {
  return "log: DEBUG\n"
         "logger.destination: /var/ostrel/idlinkd.log\n"
         "logger.file.flush.frequency: 0\n"
         "kset.domain: " + dc.var("DC_DNS_DOMAIN") + "\n"
         "kset.host: testhost\n"
         + std::string(extra.find("kset.schema:") == std::string::npos ? "kset.schema: NULL\n" : "") +
         "agent.domain: " + dc.var("DC_DNS_DOMAIN") + "\n"
         "krb5.keytab.name: " + dc.keytab() + "\n"
         "agent.machine.principal: " + Escaped(dc.machinePrincipal()) + "\n" + extra;
}

// Settings joining the host to the test DC's first zone (z1), with `extra`.
inline std::string ZoneConf(const harness::TestDc& dc, const std::string& extra = "") {
  return "kset.schema: QHN_V2_0\nkset.zonename: " + dc.var("DC_ZONE") +
         "\nkset.zone: " + dc.var("DC_ZONE_GUID") + "\n" + extra;
}

// The recording watchdog: writes its pid and arguments, then waits.
inline const char* const kStandIn =
    "#!/bin/sh\n"
    "echo \"$$ $*\" > /var/ostrel/agentguard.args.tmp\n"
    "mv /var/ostrel/agentguard.args.tmp /var/ostrel/agentguard.args\n"
    "exec sleep 600\n";

// Prepares `iso` for the daemon program against `dc`: the system
// directories, the daemon's configuration with `extraConf`, the recording
// watchdog.
inline void DaemonNamespace(harness::Isolated& iso, const harness::TestDc& dc,
                            const std::string& extraConf) {
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  dc.isolate(iso);
  iso.file("/etc/ostrel/ostrel.conf", Conf(dc, extraConf));
  iso.file("/usr/share/ostrel/sbin/agentguard", kStandIn, 0755);
}

// Kills the daemon and its watchdog where they still run (they are detached:
// they outlive the namespace's body).
inline void KillDaemon() {
  pid_t pid = DaemonPid();
  if (Alive(pid) && harness::InOurNamespace(pid)) kill(pid, SIGKILL);
  pid_t w = WatchdogPid();
  if (Alive(w) && harness::InOurNamespace(w)) kill(w, SIGKILL);
}

// The daemon program run in a namespace of the test's own against the test
// domain controller; skipped without root or controller.
class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ISOLATED_OR_SKIP();
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` in the namespace with the daemon's configuration;
  // `prepare` adds to the namespace first.
  void InDaemonNamespace(const std::string& extraConf, const std::function<void()>& body,
                         const std::function<void(harness::Isolated&)>& prepare = nullptr) {
    harness::Isolated iso;
    DaemonNamespace(iso, dc_, extraConf);
    if (prepare) prepare(iso);
    EXPECT_TRUE(iso.run([&] {
      body();
      // Whatever the body left running goes with the namespace's test.
      KillDaemon();
    }));
  }

  // Starts the daemon and waits until both sockets answer.
  static pid_t Start(const std::vector<std::string>& args = {}) {
    RunResult r = RunDaemon(args);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(WaitFor([] { return ControlPing(2) >= 0 && LegacyPing(); }))
        << ReadAll(kLog);
    return DaemonPid();
  }

  harness::TestDc dc_;
};

}  // namespace daemonrun

#endif
