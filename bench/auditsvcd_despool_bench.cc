// The audit daemon's despooler against the bare collector connection.
//
// Fake wrappers (1 and 100, each its own process, session and terminal)
// stream type-52 terminal data of 256 B and 4 KiB through the daemon's IPC
// socket into the real Auditor, which despools every record to the Python
// test collector (tests/servers/test_collector.py) over GSS options 3. Beside
// it, in the same run, ravlo::SecureConnection alone sends the same records
// to a fresh collector the same way the despooler does: one record, then its
// acknowledgement. Rows:
//   - live: wrappers streaming while the Auditor despools; time from the
//     wrappers' go to the last acknowledgement;
//   - drain: the records spooled first (no collector), then the time from
//     connecting (authentication, status report and active list included)
//     to an empty spool;
//   - kill: the collector SIGKILLed mid-stream and restarted on its port;
//     records answered with status 0 but never acknowledged (lost),
//     acknowledged twice (duplicates) and the continuations sent.
// The bare connection is timed from after its authentication. Per row:
// seconds, records/s and MB/s of terminal data, whether every record reached
// the collector byte-exact (by the digests in its log), and the Auditor's
// rate as a multiple of the bare connection's.
//
//   auditsvcd_despool_bench [records per live row, default 20000
//                            [records drained, default 100000]]
//
// Needs root (private mount namespace) and the tests' DC: a running one is
// found through its run directory, else one is started with tests/dc/dc.py.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_dc.h"
#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/auditor_records.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/wrapper_fixture.h"
#include "harness/isolated.h"
#include "lib/ravlo/python_collector.h"
#include "platform/libmirx/test_kdc.h"
#include "ravlo/collector_records.h"
#include "ravlo/secure_connection.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kCache = "/var/pellum/machine.cc";
const int kMaxWrappers = 100;
const int kMaxStartRecord = 8192;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool Await(const std::function<bool()>& ready, double seconds) {
  Clock::time_point t0 = Clock::now();
  while (!ready()) {
    if (Since(t0) > seconds) return false;
    usleep(2000);
  }
  return true;
}

// What a wrapper hands back, in shared memory.
struct Slot {
  unsigned char guid[16];
  uint32_t startLength;
  char start[kMaxStartRecord];
  uint32_t answered;  // the last data number answered with status 0
  int failed;
};

struct Shared {
  Slot slots[kMaxWrappers];
};

// The deterministic content of wrapper `w`'s record `n`.
std::string Payload(int w, uint32_t n, size_t size) {
  return std::string(size, static_cast<char>('a' + (w + n) % 26));
}

timeval DataTime(int w, uint32_t n) { return timeval{1700000000 + w, static_cast<suseconds_t>(n % 1000000)}; }
timeval EndTime(int w) { return timeval{1700100000 + w, 7}; }

std::string Blob(const timeval& tv) { return auditsvcdtest::TimeBlob(tv); }

// One wrapper: waits for a byte on `gate`, starts its session, streams
// `count` records of `size` bytes numbered 1..count and ends the session.
int Stream(const std::string& tty, int w, int count, size_t size, int gate, Slot* slot) {
  using namespace auditsvcdtest;
  char go;
  if (read(gate, &go, 1) != 1) return 10;
  MIRX2ClientSession c;
  if (!c.connect()) return 11;
  Started st = SendStart(c, Self(tty));
  if (!st.started || st.guid.size() != 16 || st.record.size() > sizeof slot->start) return 12;
  memcpy(slot->guid, st.guid.data(), 16);
  memcpy(slot->start, st.record.data(), st.record.size());
  slot->startLength = static_cast<uint32_t>(st.record.size());
  for (uint32_t n = 1; n <= static_cast<uint32_t>(count); ++n) {
    std::string data = Payload(w, n, size), time = Blob(DataTime(w, n));
    ReplyMsg a;
    Ask(c, 52, a, [&](RequestMsg& q) {
      q.writeInt32(0);
      q.writeBlob(data.data(), static_cast<uint32_t>(data.size()));
      q.writeBlob(time.data(), static_cast<uint32_t>(time.size()));
      q.writeUInt32(0);
      q.writeUInt32(n);
    });
    if (a.readInt32() != 0) return 13;
    slot->answered = n;
  }
  std::string end = Blob(EndTime(w));
  ReplyMsg none;
  Ask(c, 74, none, [&](RequestMsg& q) { q.writeBlob(end.data(), static_cast<uint32_t>(end.size())); });
  // Answered only after the end was handled.
  return c.ping(10) ? 0 : 14;
}

// The wrappers of one row, forked before any thread of the row runs.
class Wrappers {
 public:
  Wrappers(int count, int each, size_t size) : size_(size) {
    shared_ = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    memset(shared_, 0, sizeof(Shared));
    if (pipe(gate_) != 0) exit(1);
    for (int w = 0; w < count; ++w)
      pids_.push_back(auditsvcdtest::StartWrapper(0, [&, w](const std::string& tty) {
        close(gate_[1]);
        return Stream(tty, w, each, size, gate_[0], &shared_->slots[w]);
      }));
    close(gate_[0]);
  }
  ~Wrappers() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
    munmap(shared_, sizeof(Shared));
  }

  void go() {
    std::string bytes(pids_.size(), 'g');
    if (write(gate_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) exit(1);
    close(gate_[1]);
  }
  // True when every wrapper ended well.
  bool wait() {
    bool ok = true;
    for (pid_t& p : pids_) {
      int code = auditsvcdtest::WaitWrapper(p);
      if (code != 0) fprintf(stderr, "wrapper failed (%d)\n", code);
      ok = ok && code == 0;
      p = -1;
    }
    pids_.clear();
    return ok;
  }
  uint64_t answered() const {
    uint64_t n = 0;
    for (int w = 0; w < kMaxWrappers; ++w) n += shared_->slots[w].answered;
    return n;
  }

  // Every record of the sessions as the collector must receive it, in
  // each session's order: its start, its data, its end.
  void forEachRecord(const std::function<void(const zolt::Guid&, const std::string&)>& each) const {
    for (int w = 0; w < kMaxWrappers; ++w) {
      const Slot& s = shared_->slots[w];
      if (s.startLength == 0) continue;
      zolt::Guid g(s.guid);
      each(g, std::string(s.start, s.startLength));
      for (uint32_t n = 1; n <= s.answered; ++n)
        each(g, gRecordEncoder->encode(ravlo::TermDataRecord{g, DataTime(w, n), 0, Payload(w, n, size_)}, n));
      each(g, gRecordEncoder->encode(ravlo::SessionEndRecord{g, EndTime(w)}));
    }
  }

 private:
  size_t size_;
  Shared* shared_ = nullptr;
  int gate_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

// What a collector logged of one session record.
struct Logged {
  std::string session, sha256;
  long type = -1, seq = -1;
  bool acked = false;
};

bool IsSessionRecord(long type) {
  return type == ravlo::StartTermSession || type == ravlo::EndTermSession || type == ravlo::TermData ||
         type == ravlo::ContinueTermSession;
}

// The session records of a collector's log, in order (read line by line:
// a long run's log is large).
std::vector<Logged> ReadLog(const std::string& dir) {
  std::vector<Logged> out;
  std::ifstream in(dir + "/collector-127.0.0.1.log");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"event\": \"message\"") == std::string::npos) continue;
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (d.HasParseError()) continue;
    Logged l;
    l.type = pytest::Int(d, "type");
    if (!IsSessionRecord(l.type)) continue;
    l.seq = pytest::Int(d, "seq");
    l.sha256 = pytest::Str(d, "sha256");
    l.session = d.HasMember("fields") ? pytest::Str(d["fields"], "session") : "";
    l.acked = pytest::Flag(d, "acked");
    out.push_back(l);
  }
  return out;
}

// The collector's text of a session GUID.
std::string Text(const zolt::Guid& g) {
  std::string s = g.toMSString();
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The digest the collector logs of a record sent with an acknowledgement asked.
std::string Digest(const std::string& record) {
  ravlo::QVMRequestMessage m(record);
  m.setAckRequired(true);
  return pytest::Sha256Hex(m.serialize());
}

// True when the acknowledged records of `logged` are exactly the wrappers'
// records, each session's in order.
bool Exact(const Wrappers& w, const std::vector<Logged>& logged) {
  std::map<std::string, std::vector<std::string>> want, got;
  w.forEachRecord([&](const zolt::Guid& g, const std::string& r) { want[Text(g)].push_back(Digest(r)); });
  for (const Logged& l : logged)
    if (l.acked) got[l.session].push_back(l.sha256);
  return want == got;
}

struct Rate {
  double seconds = 0, perSecond = 0, mbPerSecond = 0;
  bool exact = false;
};

Rate RateOf(uint64_t records, size_t size, double secs, bool exact) {
  return Rate{secs, records / secs, records * double(size) / secs / 1e6, exact};
}

// The Auditor behind the IPC server, its collector list the one collector
// on `port`.
class Daemon {
 public:
  explicit Daemon(const std::string& spn) : spn_(spn) {
    auditor.init(auditortest::kSessions, auditortest::kCommon, auditortest::kTrail);
    gAuditor = &auditor;
    server = std::make_unique<zolt::IPCServer>(auditsvcdtest::kSocket);
    auditor.setServer(server.get());
    gServer = server.get();
    loop = std::thread([this] { server->loop(); });
  }
  ~Daemon() {
    server->setStop();
    loop.join();
    auditor.shutdownConnection();
    auditor.stop();
    gServer = nullptr;
    gAuditor = nullptr;
  }
  void connect(int port) {
    std::string spn = spn_;
    auditor.setCollectorFinder([port, spn](int, const std::string&, Varmont::DiscoveryResult& r) {
      r.state = ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR;
      r.installation = "BenchInstallation";
      r.auditStore = "BenchStore";
      r.collectors.push_back(std::make_shared<brisca::ServiceEndpoint>("127.0.0.1", port, spn, true, "", "", ""));
    });
    auditor.reconnect();
  }
  // Waits until every record left the spools, reconnecting as the daemon's
  // scheduler would after a lost collector.
  bool drained(double seconds) {
    return Await(
        [&] {
          if (!auditor.isOnline()) {
            auditor.reconnect();
            usleep(50000);
          }
          return auditor.getDbSize() == 0;
        },
        seconds);
  }

  Varmont::Auditor auditor;
  std::unique_ptr<zolt::IPCServer> server;
  std::thread loop;

 private:
  std::string spn_;
};

// The same records through a bare connection, one at a time each waiting
// for its acknowledgement, to a fresh collector.
Rate Bare(const harness::TestDc& dc, const Wrappers& w, size_t size, const std::string& dir) {
  Rate r;
  uint64_t records = 0;
  {
    pytest::PyCollector col(dir, "127.0.0.1", dc.var("DC_COLLECTOR_KEYTAB"), {"--digest-only"});
    ravlo::SecureConnection conn;
    conn.setSigned(true);
    conn.setSealed(true);
    conn.setSymmetric(true);
    try {
      conn.connectToCollector(col.target(dc.var("DC_COLLECTOR_SPN")), false);
      bool good = true;
      Clock::time_point t0 = Clock::now();
      w.forEachRecord([&](const zolt::Guid&, const std::string& bytes) {
        if (!good) return;
        ravlo::QVMRequestMessage m(bytes);
        good = conn.sendMessageGetResponse(m).readInt64() == static_cast<long>(m.getSequenceNumber());
        if (m.getType() == ravlo::TermData) ++records;
      });
      r = RateOf(records, size, Since(t0), good);
    } catch (const std::exception& e) {
      printf("bare connection failed: %s\n", e.what());
    }
    conn.disconnect();
  }
  r.exact = r.exact && Exact(w, ReadLog(dir));
  return r;
}

void Print(const char* row, size_t size, int wrappers, uint64_t records, const Rate& a, const Rate& bare) {
  printf("%-5s %4zu B %3d wrapper(s) %6llu records: auditor %6.2f s %7.0f rec/s %6.2f MB/s %-8s | bare %6.2f s "
         "%7.0f rec/s %6.2f MB/s %-8s | %.2fx bare\n",
         row, size, wrappers, static_cast<unsigned long long>(records), a.seconds, a.perSecond, a.mbPerSecond,
         a.exact ? "exact" : "MISMATCH", bare.seconds, bare.perSecond, bare.mbPerSecond,
         bare.exact ? "exact" : "MISMATCH", bare.perSecond > 0 ? a.perSecond / bare.perSecond : 0);
  fflush(stdout);
}

// Removes what a row left in the data directory (spools, logs).
void Clean() {
  for (const char* d : {"spool-sessions", "spool-dbqc", "spool-atdbqc", "session", "col", "bare", "col2"}) {
    std::string cmd = std::string("rm -rf /var/pellum/") + d + "*";
    if (system(cmd.c_str()) != 0) printf("cleaning %s failed\n", d);
  }
}

// Wrappers streaming while the Auditor despools (`spoolFirst`: all of it
// spooled before the collector is connected). False when a record went
// astray.
bool Row(const harness::TestDc& dc, bool spoolFirst, int wrappers, int total, size_t size) {
  Wrappers w(wrappers, total / wrappers, size);
  Rate a;
  uint64_t records = 0;
  {
    pytest::PyCollector col("/var/pellum/col", "127.0.0.1", dc.var("DC_COLLECTOR_KEYTAB"), {"--digest-only"});
    Daemon d(dc.var("DC_COLLECTOR_SPN"));
    if (!spoolFirst) d.connect(col.port());
    Clock::time_point t0 = Clock::now();
    w.go();
    bool ok = w.wait();
    if (spoolFirst) {
      t0 = Clock::now();
      d.connect(col.port());
    }
    ok = d.drained(600) && ok;
    double secs = Since(t0);
    records = w.answered();
    a = RateOf(records, size, secs, ok);
  }
  a.exact = a.exact && Exact(w, ReadLog("/var/pellum/col"));
  Rate bare = Bare(dc, w, size, "/var/pellum/bare");
  Print(spoolFirst ? "drain" : "live", size, wrappers, records, a, bare);
  Clean();
  return a.exact && bare.exact;
}

// Counts the lines of a file.
size_t Lines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// The collector SIGKILLed after a third of the records and restarted on
// its port while the wrappers stream. False when a record answered with
// status 0 never reached a collector.
bool KillRow(const harness::TestDc& dc, int wrappers, int total, size_t size) {
  Wrappers w(wrappers, total / wrappers, size);
  std::string keytab = dc.var("DC_COLLECTOR_KEYTAB");
  bool ok = false;
  {
    auto first = std::make_unique<pytest::PyCollector>("/var/pellum/col", "127.0.0.1", keytab,
                                                       std::vector<std::string>{"--digest-only"});
    int port = first->port();
    Daemon d(dc.var("DC_COLLECTOR_SPN"));
    d.connect(port);
    w.go();
    // About three log lines a record: a third of them sent.
    Await([&] { return Lines("/var/pellum/col/collector-127.0.0.1.log") > static_cast<size_t>(total); }, 120);
    first->kill();
    first.reset();
    pytest::PyCollector second("/var/pellum/col2", "127.0.0.1", keytab, {"--digest-only"}, port);
    ok = w.wait();
    ok = d.drained(600) && ok;
  }
  // Every record a wrapper had answered, by (session, type, number).
  typedef std::tuple<std::string, long, long> Key;
  std::set<Key> want, acked;
  w.forEachRecord([&](const zolt::Guid& g, const std::string& r) {
    ravlo::QVMRequestMessage m(r);
    want.emplace(Text(g), m.getType(), static_cast<long>(m.getSequenceNumber()));
  });
  size_t ackedEntries = 0, continuations = 0, lost = 0;
  for (const char* dir : {"/var/pellum/col", "/var/pellum/col2"})
    for (const Logged& l : ReadLog(dir)) {
      if (!l.acked) continue;
      if (l.type == ravlo::ContinueTermSession) {
        ++continuations;
        continue;
      }
      ++ackedEntries;
      acked.emplace(l.session, l.type, l.seq);
    }
  for (const Key& k : want) lost += acked.count(k) ? 0 : 1;
  printf("kill  %4zu B %3d wrapper(s) %6zu records: collector SIGKILLed and restarted: lost %zu, duplicates %zu, "
         "continuations %zu%s\n",
         size, wrappers, want.size(), lost, ackedEntries - acked.size(),
         continuations, ok ? "" : ", the run did not finish");
  fflush(stdout);
  Clean();
  return ok && lost == 0;
}

bool Rows(const harness::TestDc& dc, int live, int drain) {
  harness::Isolated iso;
  // No directory client: the server answers user lookups from the files.
  iso.systemDirs().tmpfs("/usr/sbin");
  dc.isolate(iso);
  iso.file("/etc/pellum/pellum.conf",
           std::string("machine.creds=") + kCache +
               "\nauditsvcd.backoff.time=1\nspool.max.single.file.size=1048576\nlog=WARN\n"
               "logger.destination=/var/pellum/auditor.log\n",
           0644);
  iso.file("/var/ostrel/kset.zone", "0123456789abcdef0123456789abcdef\n", 0600);
  iso.file("/var/ostrel/kset.host", "testhost.example.test\n", 0644);
  return iso.run([&] {
    dc.exportEnv();
    setenv("KRB5RCACHETYPE", "none", 1);
    signal(SIGPIPE, SIG_IGN);
    if (torvictest::RunTool({"kinit", "-k", "-t", dc.keytab(), "-c", kCache, dc.machinePrincipal()}, "") != 0) {
      printf("kinit failed\n");
      exit(1);
    }
    bool good = true;
    for (size_t size : {size_t{256}, size_t{4096}}) {
      for (int wrappers : {1, 100}) good = Row(dc, false, wrappers, live, size) && good;
      good = Row(dc, true, 100, drain, size) && good;
    }
    good = KillRow(dc, 100, live, 256) && good;
    if (!good) exit(1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int live = argc > 1 ? atoi(argv[1]) : 20000;
  int drain = argc > 2 ? atoi(argv[2]) : 100000;
  if (live < 100) live = 20000;
  if (drain < 100) drain = 100000;
  printf("audit daemon despooler, GSS options 3, against the bare connection (one record per acknowledgement)\n");
  bool ok = benchdc::WithTestDc(OSTREL_DC_PY, "despool rows",
                                [&](const harness::TestDc& dc) { return Rows(dc, live, drain); });
  return ok ? 0 : 1;
}
