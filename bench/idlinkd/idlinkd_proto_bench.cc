// The directory-client daemon's current protocol under 1, 16 and 256 client
// threads (each one request at a time): latency p50/p99 and requests/s of
//   raw round trip      floor: a trivial server (one thread per connection)
//                       that reads a request of the ping's size and writes a
//                       reply of the ping reply's size, on a kept connection
//   connect+handshake   floor: connect, version 5 handshake, close
//   ping, kept          ControlPing (type 100) on a kept connection
//   ping, new conn      connect, handshake, ControlPing, close
//   log batches         ControlLog2 (type 107) batches of 100 INFO records on
//                       a kept connection, as records/s; afterwards every
//                       record answered true is looked for in the daemon's
//                       log file
// The daemon's socket server (torvic::IPCServer, default settings but its
// log in a file of the bench's directory) and the raw server run in child
// processes. Usage: idlinkd_proto_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/socket_rows.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "zolt/log_output.h"
#include "zolt/properties.h"

namespace {

using namespace benchrows;

// Sizes on the wire: a ping request (header, type, end marker) and its reply
// (header, type, three int32 and two empty strings, end marker).
constexpr size_t kPingRequestSize = 48 + 2 + 1;
constexpr size_t kPingReplySize = 48 + 2 + 3 * 5 + 2 * 5 + 1;

bool Ping(SessionClientData* s) {
  MsgData* reply = Request(s, MSG_CONTROL_PING);
  bool ok = reply != nullptr;
  MsgFree(reply);
  return ok;
}

constexpr int kBatchRecords = 100;
const char kRecordMark[] = "benchrec ";

// The text of record `index` of batch `batch` of log client `client`.
std::string RecordText(int client, long batch, int index) {
  return kRecordMark + std::to_string(client) + "." + std::to_string(batch) + "." +
         std::to_string(index);
}

// A ControlLog2 batch of `records` INFO records of program "bench", each
// text made by `text`, and its end.
bool SendBatch(SessionClientData* s, int records, const std::function<std::string(int)>& text) {
  MsgStatus st = 0;
  MsgData* req = MsgNew(torvic::MSG_CONTROL_LOG2, 0, GetMsgTable(), s->headerSize, &st);
  for (int i = 0; i < records && st == 0; ++i) {
    st = MsgWriteUInt32(req, static_cast<uint32_t>(time(nullptr)));
    if (st == 0) st = MsgWriteString(req, "bench");
    if (st == 0) st = MsgWriteInt32(req, getpid());
    if (st == 0) st = MsgWriteInt32(req, 2);  // INFO
    if (st == 0) st = MsgWriteString(req, "bench.c");
    if (st == 0) st = MsgWriteInt32(req, i);
    if (st == 0) st = MsgWriteString(req, "SendBatch");
    if (st == 0) st = MsgWriteString(req, text(i).c_str());
  }
  if (st == 0) st = MsgWriteUInt32(req, 0);
  if (st == 0) st = MsgComplete(req);
  MsgData* reply = st == 0 ? SessionSendWithTimeout(s, req, 10, &st) : nullptr;
  MsgFree(req);
  MsgType type = 0;
  int done = 0;
  bool ok = reply != nullptr && MsgReadMsgType(reply, &type) == 0 &&
            MsgReadBool(reply, &done) == 0 && done != 0;
  MsgFree(reply);
  return ok;
}

// The batches each log client had answered true, by client number.
class LogClients {
 public:
  // A new client's number and its count of answered batches.
  std::pair<int, std::shared_ptr<long>> add() {
    std::lock_guard<std::mutex> g(mutex_);
    batches_.push_back(std::make_shared<long>(0));
    return {static_cast<int>(batches_.size() - 1), batches_.back()};
  }
  // The texts of every record of an answered batch.
  std::vector<std::string> expected() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> out;
    for (size_t c = 0; c < batches_.size(); ++c) {
      for (long b = 0; b < *batches_[c]; ++b) {
        for (int i = 0; i < kBatchRecords; ++i) {
          out.push_back(RecordText(static_cast<int>(c), b, i));
        }
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<long>> batches_;
};

// The record texts in the log (what follows the mark, to the line's end).
std::unordered_set<std::string> LoggedRecords(const std::string& log) {
  std::unordered_set<std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(kRecordMark);
    if (at != std::string::npos) out.insert(line.substr(at));
  }
  return out;
}

// How many of `expected` the log holds, once it holds them all or gains no
// more. Lines still cached by the log writer are pushed out by filler
// records.
size_t CountLogged(const std::string& log, const std::string& socket,
                   const std::vector<std::string>& expected) {
  SessionPtr s = Open(socket);
  size_t found = 0;
  for (int stale = 0; stale < 20;) {
    std::unordered_set<std::string> logged = LoggedRecords(log);
    size_t now = 0;
    for (const std::string& e : expected) now += logged.count(e);
    if (now == expected.size()) return now;
    stale = now > found ? 0 : stale + 1;
    found = now;
    if (s != nullptr) SendBatch(s.get(), kBatchRecords, [](int) { return std::string("filler"); });
    usleep(100000);
  }
  return found;
}

const char kLogRow[] = "log batches of 100, kept";

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/idlinkd_proto_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string legacy = std::string(dir) + "/daemon";
  const std::string current = std::string(dir) + "/daemon2";
  const std::string raw = std::string(dir) + "/raw";
  const std::string log = std::string(dir) + "/idlinkd.log";
  // The daemon child logs where the bench process's framework settings say.
  zolt::Props().setProperty("logger.destination", log);
  zolt::openLog(true);

  std::vector<Row> rows;
  LogClients logClients;
  size_t recordsSent = 0, recordsLogged = 0;
  {
    harness::IdlinkdChild daemon(legacy, current);
    RawChild rawServer(raw, kPingRequestSize, kPingReplySize);
    const Case cases[] = {
        {"raw round trip (floor)", RawFloor(raw, kPingRequestSize, kPingReplySize),
         rawServer.pid()},
        {"connect+handshake+close (floor)", HandshakeFloor(current), daemon.pid()},
        {"ping, kept connection", Kept(current, Ping), daemon.pid()},
        {"ping, new connection each", NewEach(current, Ping), daemon.pid()},
        {kLogRow,
         [&current, &logClients] {
           std::shared_ptr<SessionClientData> s(Open(current).release(), SessionCloser());
           std::pair<int, std::shared_ptr<long>> me = logClients.add();
           return [s, me] {
             const int client = me.first;
             const long batch = *me.second;
             bool ok = s != nullptr && SendBatch(s.get(), kBatchRecords, [&](int i) {
                         return RecordText(client, batch, i);
                       });
             if (ok) ++*me.second;
             return ok;
           };
         },
         daemon.pid()},
    };
    rows = MeasureAll(cases, {1, 16, 256}, seconds);
    std::vector<std::string> expected = logClients.expected();
    recordsSent = expected.size();
    recordsLogged = CountLogged(log, current, expected);
  }
  unlink(log.c_str());
  unlink(legacy.c_str());
  unlink(current.c_str());
  unlink(raw.c_str());
  rmdir(dir);

  PrintRows(rows);
  for (const Row& r : rows) {
    if (r.name == kLogRow) {
      printf("log batches, %3d clients: %.0f records/s\n", r.clients, r.perSecond * kBatchRecords);
    }
  }
  printf("records answered true and found in the log: %zu of %zu%s\n", recordsLogged,
         recordsSent, recordsLogged == recordsSent ? "" : " (LINES MISSING)");
  const Row* rawOne = FindRow(rows, "raw round trip (floor)", 1);
  const Row* keptOne = FindRow(rows, "ping, kept connection", 1);
  if (rawOne != nullptr && keptOne != nullptr && rawOne->p50 > 0) {
    printf("kept-connection ping p50 / raw round trip p50 at 1 client: %.2f (goal: at most 2)\n",
           keptOne->p50 / rawOne->p50);
  }
  return 0;
}
