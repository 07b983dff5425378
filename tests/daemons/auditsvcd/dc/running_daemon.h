// The audit daemon program run as the administrator runs it: as root in a
// test namespace whose host is joined to the test domain controller. idlinkd
// answers the directory questions through the installed client library, the
// host's machine cache authenticates the daemon to its collectors, and the
// daemon finds the Python test collectors (collector1 on 127.0.0.11:4455,
// collector2 on 127.0.0.12:4456, tests/dc/discovery.ldif) only through
// collector discovery. Also a fake login-shell wrapper driven from the test,
// which resumes its session when the daemon comes back after a crash.
#ifndef OSTREL_TESTS_DAEMONS_AUDITSVCD_DC_RUNNING_DAEMON_H
#define OSTREL_TESTS_DAEMONS_AUDITSVCD_DC_RUNNING_DAEMON_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemons/auditsvcd/auditor_records.h"
#include "daemons/auditsvcd/wrapper_fixture.h"
#include "daemons/idlinkd/dc/daemon_run.h"
#include "harness/net_lock.h"
#include "lib/ravlo/python_collector.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/scp.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace auditsvcddc {

constexpr const char* kLog = "/var/pellum/auditsvcd.log";
constexpr const char* kOutput = "/var/pellum/auditsvcd.out";
constexpr const char* kMachineCache = "/var/pellum/machine.cc";
constexpr const char* kClientLibrary = "/usr/share/ostrel/lib/libquil.so";
// The installations of the discovery fixtures: the default one trusts only
// collector1; the trust-all one takes both collectors, collector1 first.
constexpr const char* kTrustAllId = "7a1d0000-0000-4000-8000-000000000002";
const std::string kTarget1 = "collector1.example.test:4455:auditcollector/collector1.example.test";
const std::string kTarget2 = "collector2.example.test:4456:auditcollector/collector2.example.test";

inline bool Await(const std::function<bool()>& ready, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What message 91 reports.
struct Status {
  int state = -1;
  std::string detail, installation, store, collector;
  bool fromGroupPolicy = false;
};

// Asks the running daemon; false when it does not answer.
inline bool QueryStatus(Status& s) {
  try {
    MIRX2ClientSession c;
    if (!c.connect(2)) return false;
    c.collectorStatus2(s.state, s.detail, s.installation, s.fromGroupPolicy, s.store, s.collector);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Waits until the daemon reports `state`; its last report in `last`.
inline bool WaitForState(int state, Status* last = nullptr, int seconds = 60) {
  Status s;
  bool reached = Await([&] { return QueryStatus(s) && s.state == state; }, seconds);
  if (last) *last = s;
  return reached;
}

inline bool Answers() {
  try {
    MIRX2ClientSession c;
    return c.connect(2) && c.ping(2);
  } catch (const std::exception&) {
    return false;
  }
}

// The program "auditsvcd -d" as a child, its output in kOutput; killed when
// the object goes.
class Auditsvcd {
 public:
  Auditsvcd() { start(); }
  ~Auditsvcd() { kill(); }
  Auditsvcd(const Auditsvcd&) = delete;
  Auditsvcd& operator=(const Auditsvcd&) = delete;

  // Starts it and waits until it answers a ping; false when it does not.
  bool start() {
    kill();
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(kOutput, O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(AUDITSVCD, AUDITSVCD, "-d", static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, AUDITSVCD);
    }
    return Await([this] { return exited() || Answers(); }) && !exited();
  }
  // Ends it at once (SIGKILL) and collects it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGKILL, then a start.
  bool restart() {
    kill();
    return start();
  }
  // Stops it in order (SIGTERM): its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }

 private:
  bool exited() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  pid_t pid_ = -1;
};

// The collector's text of a session GUID (stored order, lower case).
inline std::string Text(const zolt::Guid& g) {
  std::string s = g.toMSString();
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The session records a collector logged, without the connection requests.
inline std::vector<pytest::Entry> Records(const pytest::PyCollector& col) {
  std::vector<pytest::Entry> out;
  for (const pytest::Entry& e : col.entries("message"))
    if (pytest::Int(*e, "type") != ravlo::RequestConnection) out.push_back(e);
  return out;
}

typedef std::set<std::pair<std::string, long>> Numbers;

// The acknowledged (session, sequence number) pairs of a collector's log.
inline Numbers Acked(const pytest::PyCollector& col) {
  Numbers out;
  for (const pytest::Entry& e : Records(col))
    if (pytest::Flag(*e, "acked"))
      out.emplace(pytest::Str((*e)["fields"], "session"), pytest::Int(*e, "seq"));
  return out;
}

// The bytes of the collector's hex form.
inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A session's records as the collector took them: one per number (a record
// sent again after a lost reply stands twice in the log).
struct Received {
  pytest::Entry start, end;
  std::map<long, pytest::Entry> numbered;  // data and window sizes
  std::vector<std::string> output;  // stream 0, in number order
  std::string input;                // stream 1
  std::vector<std::pair<long, long>> sizes;
  bool gapless = true;  // numbers 1 .. the highest, none missing
};

// The records of `session` among `all` (Records of a collector).
inline Received Receive(const std::vector<pytest::Entry>& all, const std::string& session) {
  Received r;
  for (const pytest::Entry& e : all) {
    if (pytest::Str((*e)["fields"], "session") != session) continue;
    long type = pytest::Int(*e, "type");
    if (type == ravlo::StartTermSession && !r.start) r.start = e;
    if (type == ravlo::EndTermSession) r.end = e;
    if (type == ravlo::TermData || type == ravlo::WinSize) r.numbered.emplace(pytest::Int(*e, "seq"), e);
  }
  long expected = 1;
  for (const auto& n : r.numbered) {
    if (n.first != expected++) r.gapless = false;
    const rapidjson::Value& f = (*n.second)["fields"];
    if (pytest::Int(*n.second, "type") == ravlo::WinSize) {
      r.sizes.emplace_back(pytest::Int(f, "width"), pytest::Int(f, "height"));
    } else if (pytest::Int(f, "stream") == 0) {
      r.output.push_back(Unhex(pytest::Str(f["data"], "hex")));
    } else {
      r.input += Unhex(pytest::Str(f["data"], "hex"));
    }
  }
  return r;
}

// Whether the collector acknowledged the end of `session`.
inline bool EndAcked(const pytest::PyCollector& col, const std::string& session) {
  for (const pytest::Entry& e : Records(col))
    if (pytest::Int(*e, "type") == ravlo::EndTermSession && pytest::Flag(*e, "acked") &&
        pytest::Str((*e)["fields"], "session") == session)
      return true;
  return false;
}

// A fake login-shell wrapper in a process of its own, on a fresh terminal,
// driven by the test: it starts a session (207) and reports its GUID, then
// sends what it is told. Every request is sent until the daemon answers it;
// when the daemon is gone, the wrapper connects again and resumes its session
// (44) first.
class RemoteWrapper {
 public:
  RemoteWrapper() {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) abort();
    pid_ = auditsvcdtest::StartWrapper(0, [&](const std::string& tty) {
      close(down[1]);
      close(up[0]);
      return serve(tty, down[0], up[1]);
    });
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
    unsigned char guid[16];
    started_ = readAll(guid, sizeof guid);
    if (started_) guid_ = zolt::Guid(guid);
  }
  ~RemoteWrapper() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RemoteWrapper(const RemoteWrapper&) = delete;
  RemoteWrapper& operator=(const RemoteWrapper&) = delete;

  bool started() const { return started_; }
  const zolt::Guid& guid() const { return guid_; }

  // Sends data records numbered `first` .. `first + count - 1` on stream 0,
  // the text "line N\r\n" each; true once each was answered 0.
  bool data(uint32_t first, uint32_t count) { return command('D', first, count); }
  // A window size of 132x43, the process group (65) and the end (74); true
  // once the wrapper exited 0.
  bool end() {
    if (!command('E', 0, 0)) return false;
    int status = 0;
    bool ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }
  // How often the wrapper had to connect again.
  uint32_t reconnects() { return command('R', 0, 0) ? answer_ : 0; }

  static std::string Line(uint32_t n) { return "line " + std::to_string(n) + "\r\n"; }

 private:
  struct Command {
    char what;
    uint32_t first, count;
  };

  bool command(char what, uint32_t first, uint32_t count) {
    Command c{what, first, count};
    uint32_t reply[2];
    if (write(to_, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) return false;
    if (!readAll(reply, sizeof reply)) return false;
    answer_ = reply[1];
    return reply[0] == 0;
  }
  bool readAll(void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t r = read(from_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // ---- in the wrapper's process
  static std::unique_ptr<MIRX2ClientSession> Connect() {
    for (int i = 0; i < 3000; ++i) {
      auto c = std::make_unique<MIRX2ClientSession>();
      try {
        if (c->connect(2)) return c;
      } catch (const std::exception&) {
      }
      usleep(20000);
    }
    return nullptr;
  }
  static int serve(const std::string& tty, int in, int out) {
    using auditsvcdtest::Ask;
    std::unique_ptr<MIRX2ClientSession> c = Connect();
    if (!c) return 2;
    auditsvcdtest::Started st = auditsvcdtest::SendStart(*c, auditsvcdtest::Self(tty));
    if (!st.started || st.guid.size() != 16) return 3;
    if (write(out, st.guid.data(), 16) != 16) return 4;
    uint32_t reconnects = 0;
    // Sends until answered; the reply's status (0 for the process group
    // and the end, whose replies hold none), -1 when the daemon is gone for
    // good.
    auto send = [&](MsgType type, const std::function<void(RequestMsg&)>& items) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        try {
          if (c) {
            ReplyMsg a;
            Ask(*c, type, a, items);
            return type == 65 || type == 74 ? 0 : a.readInt32();
          }
        } catch (const std::exception&) {
        }
        c = Connect();
        ++reconnects;
        try {
          if (c && auditsvcdtest::SendResume(*c, st, tty) != 0) c.reset();
        } catch (const std::exception&) {
          c.reset();
        }
      }
      return -1;
    };
    Command cmd;
    for (;;) {
      char* p = reinterpret_cast<char*>(&cmd);
      size_t left = sizeof cmd;
      while (left > 0) {
        ssize_t r = read(in, p, left);
        if (r <= 0) return 0;
        p += r;
        left -= static_cast<size_t>(r);
      }
      uint32_t failed = 0;
      if (cmd.what == 'D') {
        for (uint32_t n = cmd.first; n < cmd.first + cmd.count && !failed; ++n)
          failed = send(52, [n](RequestMsg& q) {
                     q.writeInt32(0);
                     std::string line = Line(n);
                     q.writeBlob(line.data(), static_cast<uint32_t>(line.size()));
                     struct timeval at = {1700000000, static_cast<suseconds_t>(n % 1000000)};
                     std::string t = auditsvcdtest::TimeBlob(at);
                     q.writeBlob(t.data(), 16);
                     q.writeUInt32(0);
                     q.writeUInt32(n);
                   }) != 0;
      } else if (cmd.what == 'E') {
        failed = send(62, [](RequestMsg& q) {
                   std::string t(16, '\0');
                   q.writeBlob(t.data(), 16);
                   for (int32_t v : {132, 43, 0, 0}) q.writeInt32(v);
                 }) != 0;
        if (!failed) send(65, [](RequestMsg& q) { q.writeInt32(getpgrp()); });
        if (!failed)
          failed = send(74, [](RequestMsg& q) {
                     struct timeval at = {1700000001, 0};
                     std::string t = auditsvcdtest::TimeBlob(at);
                     q.writeBlob(t.data(), 16);
                   }) != 0;
      }
      uint32_t reply[2] = {failed, reconnects};
      if (write(out, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) return 5;
      if (cmd.what == 'E') return failed ? 6 : 0;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool started_ = false;
  zolt::Guid guid_;
  uint32_t answer_ = 0;
};

// The audit daemon's settings on the host joined to `dc`, with `conf` added.
inline std::string JoinedConf(const harness::TestDc& dc, const std::string& conf) {
  return std::string("machine.creds=") + kMachineCache +
         "\nkset.host=testhost.example.test\nkset.domain=example.test\n"
         "kset.forest=example.test\nkset.site=Default-First-Site-Name\n"
         "kset.zone=" + dc.var("DC_ZONE_GUID") +
         "\nlog=DEBUG\nlogger.destination=" + kLog +
         "\nlogger.file.flush.frequency=1\nauditsvcd.watch.enabled=false\n"
         "autofix.nss.conf=false\nauditsvcd.start.retries=1\n"
         "auditsvcd.backoff.time=1\nauditsvcd.timer.reconnect=1\n" + conf;
}

// Adds the joined host's files to a namespace prepared for idlinkd
// (daemonrun::DaemonNamespace): the audit daemon's settings and the
// installed directory client.
inline void JoinedHostFiles(harness::Isolated& iso, const harness::TestDc& dc,
                            const std::string& conf) {
  iso.file("/etc/pellum/pellum.conf", JoinedConf(dc, conf), 0644);
  // The directory client counts as installed when its program is there;
  // the test's own build runs as idlinkd.
  iso.file("/usr/sbin/idlinkd", "#!/bin/sh\nexit 0\n", 0755);
}

// In the namespace, before idlinkd starts: the DC's environment, a copy of
// its machine cache (the daemon writes its service tickets into it) and the
// client library; false when a copy failed.
inline bool JoinHost(const harness::TestDc& dc) {
  dc.exportEnv();
  setenv("KRB5RCACHETYPE", "none", 1);
  setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
  try {
    harness::CopyFile(dc.var("DC_MACHINE_CREDS"), kMachineCache);
    harness::CopyFile(QUIL_LIB, kClientLibrary);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
  return true;
}

// The Python test collector `n` (1 or 2) of `dc` on its address and
// published port, accepting with its own keys; its files below `dir`.
inline std::unique_ptr<pytest::PyCollector> Collector(const harness::TestDc& dc, int n,
                                                      const std::string& dir,
                                                      const std::vector<std::string>& extra = {}) {
  return std::make_unique<pytest::PyCollector>(
      dir, "127.0.0." + std::to_string(10 + n),
      dc.runDir() + "/collector" + std::to_string(n) + ".keytab", extra, 4454 + n);
}

// Cases of the running daemon against the test domain controller.
class RunningDaemonDc : public daemonrun::DaemonFixture {
 protected:
  // The test DC's collector `n` (Collector).
  std::unique_ptr<pytest::PyCollector> collector(int n, const std::string& dir,
                                                 const std::vector<std::string>& extra = {}) {
    return Collector(dc_, n, dir, extra);
  }

  // Runs `body` as root in a namespace of its own: the host joined (idlinkd
  // running, the client library installed, the machine cache made) and the
  // audit daemon's settings, with `conf` added. `prepare` adds to the
  // namespace first. The body starts the daemon (Auditsvcd).
  void InJoinedHost(const std::string& conf, const std::function<void()>& body,
                    const std::function<void(harness::Isolated&)>& prepare = nullptr) {
    // The collectors' addresses and ports are the fixtures' own: one case
    // at a time.
    harness::NetLock ports(harness::kCollectorPorts);
    ASSERT_TRUE(ports.held());
    InDaemonNamespace(
        "",
        [&] {
          ASSERT_TRUE(JoinHost(dc_));
          Start();
          body();
        },
        [&](harness::Isolated& iso) {
          JoinedHostFiles(iso, dc_, conf);
          if (prepare) prepare(iso);
        });
  }
};

}  // namespace auditsvcddc

#endif
