// The collector link's stop-and-wait throughput.
//
// TermData records of 256 B and 4 KiB are sent one by one, each waiting for
// its acknowledgement, through ravlo::SecureConnection (Kerberos from the
// tests' domain controller, GSS options 0, 2 and 3) to the minimal in-test
// collector on loopback, and beside them the same packets stop-and-wait over
// plain TCP without the secure stream's authentication. Per row: records/s,
// MB/s of record bytes, the sending thread's CPU per MB, and whether the
// collector received every record byte-exact (by digest). The last column
// sets each GSS row against the plain row of its size. Each row is the best
// of three interleaved rounds.
//
// The same rows run against the Python test collector
// (tests/servers/test_collector.py): its plain mode as the stop-and-wait
// baseline, its GSS mode (the collector's own keys and service name) for
// options 0, 2 and 3; byte-exact by the digests in its log.
//
//   collector_link_bench [records per row, default 2000]
//
// Needs root (private mount namespace) and the tests' DC: a running one is
// found through its run directory, else one is started with tests/dc/dc.py.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench_dc.h"
#include "harness/isolated.h"
#include "lib/ravlo/collector_peer.h"
#include "lib/ravlo/python_collector.h"
#include "platform/libmirx/test_kdc.h"
#include "ravlo/collector_records.h"
#include "ravlo/secure_connection.h"

namespace {

const char* const kCache = "/var/pellum/machine.cc";

struct Result {
  double perSecond = 0, mbPerSecond = 0, cpuMsPerMb = 0;
  bool exact = false;
};

double ThreadCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

ravlo::QVMRequestMessage Record(unsigned long seq, size_t size) {
  ravlo::QVMRequestMessage m(ravlo::TermData, seq);
  std::string data(size, static_cast<char>('a' + seq % 26));
  ravlo::TermDataRecord{zolt::Guid(), timeval{1700000000, static_cast<suseconds_t>(seq % 1000000)},
                        1, data}
      .writeTo(m);
  return m;
}

// A listening socket on 127.0.0.1; its port through `port`.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) exit(1);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

std::string Same(const std::string& bytes) { return bytes; }

// Sends `count` records with `send` (true: acknowledged with its number) and
// measures; `received` gives the collector's session records afterwards, each
// as `digest` makes it of the record's bytes.
Result Measure(int count, size_t size, const std::function<bool(ravlo::QVMRequestMessage&)>& send,
               const std::function<std::vector<std::string>()>& received,
               const std::function<std::string(const std::string&)>& digest = Same) {
  XXH64_state_t* sent = XXH64_createState();
  XXH64_reset(sent, 0);
  double cpu0 = ThreadCpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  double bytes = 0;
  bool good = true;
  for (int i = 1; i <= count && good; ++i) {
    ravlo::QVMRequestMessage m = Record(static_cast<unsigned long>(i), size);
    good = send(m);
    std::string s = digest(m.serialize());
    XXH64_update(sent, s.data(), s.size());
    bytes += size;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = ThreadCpuSeconds() - cpu0;
  std::vector<std::string> got = received();
  XXH64_state_t* back = XXH64_createState();
  XXH64_reset(back, 0);
  for (const std::string& s : got) XXH64_update(back, s.data(), s.size());
  Result r;
  r.perSecond = count / secs;
  r.mbPerSecond = bytes / secs / 1e6;
  r.cpuMsPerMb = cpu * 1000 / (bytes / 1e6);
  r.exact = good && got.size() == static_cast<size_t>(count) &&
            XXH64_digest(sent) == XXH64_digest(back);
  XXH64_freeState(sent);
  XXH64_freeState(back);
  return r;
}

// One record through a secure connection: true when acknowledged with its number.
bool SecureExchange(ravlo::SecureConnection& conn, ravlo::QVMRequestMessage& m) {
  return conn.sendMessageGetResponse(m).readInt64() == static_cast<long>(m.getSequenceNumber());
}

// Through the secure connection with the given protection.
Result Secure(const harness::TestDc& dc, bool sign, bool seal, int count, size_t size) {
  int port = 0;
  int lfd = Listen(&port);
  peertest::Collector collector;
  std::thread server([&] {
    int c = accept(lfd, nullptr, nullptr);
    gsspeer::Acceptor acceptor(c);
    try {
      acceptor.accept(dc.keytab());
      acceptor.readBlock();
      collector.serve(peertest::AcceptorIo(acceptor));
    } catch (const std::exception&) {
    }
    close(c);
  });
  ravlo::SecureConnection conn;
  conn.setSigned(sign);
  conn.setSealed(seal);
  Result r;
  try {
    conn.connectToCollector("127.0.0.1:" + std::to_string(port) + ":host/testhost.example.test@" +
                                dc.realm(),
                            false);
    r = Measure(
        count, size,
        [&](ravlo::QVMRequestMessage& m) { return SecureExchange(conn, m); },
        [&] {
          conn.disconnect();
          server.join();
          return std::vector<std::string>(collector.messages.begin() + 1, collector.messages.end());
        });
  } catch (const std::exception& e) {
    printf("secure run failed: %s\n", e.what());
    conn.disconnect();
  }
  if (server.joinable()) server.join();
  close(lfd);
  return r;
}

// One record on a plain stream: true when acknowledged with its number.
bool PlainExchange(zolt::SecureStream& stream, const zolt::Guid& channel,
                   ravlo::QVMRequestMessage& m) {
  m.setAckRequired(true);
  brisca::Packet p;
  p.setFlags(brisca::PACKET_REPLY_REQUESTED);
  p.setChannel(channel);
  p.writeString(m.serialize());
  stream.writeDataBlock(p.getData());
  brisca::Packet reply(stream.readDataBlock(), true, false);
  ravlo::QVMResponseMessage ack;
  ack.deserialize(reply.readString());
  return ack.readInt64() == static_cast<long>(m.getSequenceNumber());
}

// A plain TCP connection to 127.0.0.1:port, non-blocking as the link's are.
int PlainConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) exit(1);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The same packets stop-and-wait over plain TCP, without authentication.
Result Plain(int count, size_t size) {
  int port = 0;
  int lfd = Listen(&port);
  peertest::Collector collector;
  std::thread server([&] {
    int c = accept(lfd, nullptr, nullptr);
    collector.serve(peertest::PlainIo(c));
    close(c);
  });
  int fd = PlainConnect(port);
  zolt::Guid channel = zolt::Guid::generate();
  Result r;
  {
    // Never authenticated: the stream frames its blocks plain.
    zolt::SecureStream stream(fd);
    r = Measure(
        count, size, [&](ravlo::QVMRequestMessage& m) { return PlainExchange(stream, channel, m); },
        [&] {
          shutdown(fd, SHUT_RDWR);
          server.join();
          return collector.messages;
        });
  }
  close(fd);
  close(lfd);
  return r;
}

const char* const kPyDir = "/var/pellum/collector";

// The session records the Python collector logged, as digests.
std::vector<std::string> PyRecords(pytest::PyCollector& col) {
  col.stop();
  std::vector<std::string> out;
  for (const pytest::Entry& e : col.entries("message"))
    if (pytest::Int(*e, "type") != ravlo::RequestConnection) out.push_back(pytest::Str(*e, "sha256"));
  return out;
}

// Through the secure connection to the Python collector in GSS mode.
Result PySecure(const harness::TestDc& dc, bool sign, bool seal, int count, size_t size) {
  pytest::PyCollector col(kPyDir, "127.0.0.1", dc.var("DC_COLLECTOR_KEYTAB"), {"--digest-only"});
  ravlo::SecureConnection conn;
  conn.setSigned(sign);
  conn.setSealed(seal);
  Result r;
  try {
    conn.connectToCollector(col.target(dc.var("DC_COLLECTOR_SPN")), false);
    r = Measure(
        count, size,
        [&](ravlo::QVMRequestMessage& m) { return SecureExchange(conn, m); },
        [&] {
          conn.disconnect();
          return PyRecords(col);
        },
        pytest::Sha256Hex);
  } catch (const std::exception& e) {
    printf("secure run against the Python collector failed: %s\n", e.what());
  }
  conn.disconnect();
  return r;
}

// One control command on a plain stream; its reply must not be an error.
void PlainControl(zolt::SecureStream& stream, const std::function<void(brisca::Packet&)>& fill) {
  brisca::Packet p;
  p.setFlags(brisca::PACKET_REPLY_REQUESTED);
  p.setChannel(brisca::CONTROL_CHANNEL_GUID);
  fill(p);
  stream.writeDataBlock(p.getData());
  brisca::Packet reply(stream.readDataBlock(), true, false);
  ravlo::QVMConnection::ThrowIfPacketError(reply);
}

// The same packets stop-and-wait over plain TCP to the Python collector's
// plain mode, after the exchanges it needs first: the byte 2, command 6, the
// session channel and the connection request.
Result PyPlain(int count, size_t size) {
  pytest::PyCollector col(kPyDir, "127.0.0.1", "", {"--digest-only"});
  int fd = PlainConnect(col.port());
  zolt::Guid channel = zolt::Guid::generate();
  Result r;
  try {
    zolt::SecureStream stream(fd);
    stream.writeDataBlock(std::string(1, '\x02'));
    PlainControl(stream, [](brisca::Packet& p) {
      p.writeByte(ravlo::CONTROL_HELLO);
      p.writeByte(2);
    });
    PlainControl(stream, [&](brisca::Packet& p) {
      zolt::Guid service;
      service.fromString(peertest::kSessionService);
      p.writeByte(ravlo::CONTROL_OPEN_CHANNEL);
      p.writeGuid(service);
      p.writeGuid(channel);
    });
    ravlo::QVMRequestMessage hello(ravlo::RequestConnection, 1);
    ravlo::ConnectionRequestRecord{}.writeTo(hello);
    if (!PlainExchange(stream, channel, hello)) throw std::runtime_error("connection refused");
    r = Measure(
        count, size, [&](ravlo::QVMRequestMessage& m) { return PlainExchange(stream, channel, m); },
        [&] {
          shutdown(fd, SHUT_RDWR);
          return PyRecords(col);
        },
        pytest::Sha256Hex);
  } catch (const std::exception& e) {
    printf("plain run against the Python collector failed: %s\n", e.what());
  }
  close(fd);
  return r;
}

void PrintRow(const char* name, size_t size, const Result& r, double plainRate) {
  printf("%-10s %5zu B  %9.0f rec/s  %7.2f MB/s  %8.2f ms CPU/MB  %-9s", name, size, r.perSecond,
         r.mbPerSecond, r.cpuMsPerMb, r.exact ? "exact" : "MISMATCH");
  if (plainRate > 0) printf("  %.2fx plain", r.perSecond / plainRate);
  printf("\n");
  fflush(stdout);
}

bool Rows(const harness::TestDc& dc, int count) {
  harness::Isolated iso;
  iso.systemDirs();
  dc.isolate(iso);
  iso.file("/etc/pellum/pellum.conf", std::string("machine.creds=") + kCache + "\n", 0644);
  iso.file("/var/ostrel/kset.zone", "0123456789abcdef0123456789abcdef\n", 0600);
  iso.file("/var/ostrel/kset.host", "testhost.example.test\n", 0644);
  return iso.run([&] {
    dc.exportEnv();
    setenv("KRB5RCACHETYPE", "none", 1);
    if (torvictest::RunTool({"kinit", "-k", "-t", dc.keytab(), "-c", kCache,
                             dc.machinePrincipal()},
                            "") != 0) {
      printf("kinit failed\n");
      exit(1);
    }
    // The machine is shared: each row is the best of three rounds, the rows of
    // one size interleaved, so that a busy moment hurts no row alone. Each
    // collector's GSS rows are set against its own plain row.
    struct Options {
      const char* name;
      bool python, plain, sign, seal;
    };
    const Options rows[] = {{"plain TCP", false, true, false, false},
                            {"options 0", false, false, false, false},
                            {"options 2", false, false, true, false},
                            {"options 3", false, false, true, true},
                            {"py plain", true, true, false, false},
                            {"py opt 0", true, false, false, false},
                            {"py opt 2", true, false, true, false},
                            {"py opt 3", true, false, true, true}};
    const int kRows = sizeof rows / sizeof rows[0];
    bool allExact = true;
    for (size_t size : {size_t{256}, size_t{4096}}) {
      Result best[kRows];
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kRows; ++i) {
          const Options& o = rows[i];
          Result r = o.python ? (o.plain ? PyPlain(count, size)
                                         : PySecure(dc, o.sign, o.seal, count, size))
                              : (o.plain ? Plain(count, size)
                                         : Secure(dc, o.sign, o.seal, count, size));
          allExact = allExact && r.exact;
          if (r.perSecond > best[i].perSecond) best[i] = r;
        }
      }
      for (int i = 0; i < kRows; ++i)
        PrintRow(rows[i].name, size, best[i],
                 rows[i].plain ? 0 : best[rows[i].python ? 4 : 0].perSecond);
    }
    if (!allExact) exit(1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 2000;
  if (count <= 0) count = 2000;
  printf("collector link, %d acknowledged TermData records per row\n", count);
  bool ok = benchdc::WithTestDc(OSTREL_DC_PY, "collector link rows",
                                [&](const harness::TestDc& dc) { return Rows(dc, count); });
  return ok ? 0 : 1;
}
