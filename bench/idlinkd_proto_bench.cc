// The directory-client daemon's current protocol under 1, 16 and 256 client
// threads (each one request at a time): latency p50/p99 and requests/s of
//   raw round trip      floor: a trivial server (one thread per connection)
//                       that reads a request of the ping's size and writes a
//                       reply of the ping reply's size, on a kept connection
//   connect+handshake   floor: connect, version 5 handshake, close
//   ping, kept          ControlPing (type 100) on a kept connection
//   ping, new conn      connect, handshake, ControlPing, close
// The daemon's socket server (torvic::IPCServer, default settings) and the
// raw server run in child processes. Usage: idlinkd_proto_bench [seconds
// per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/socket_rows.h"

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

  std::vector<Row> rows;
  {
    harness::IdlinkdChild daemon(legacy, current);
    RawChild rawServer(raw, kPingRequestSize, kPingReplySize);
    const Case cases[] = {
        {"raw round trip (floor)", RawFloor(raw, kPingRequestSize, kPingReplySize),
         rawServer.pid()},
        {"connect+handshake+close (floor)", HandshakeFloor(current), daemon.pid()},
        {"ping, kept connection", Kept(current, Ping), daemon.pid()},
        {"ping, new connection each", NewEach(current, Ping), daemon.pid()},
    };
    rows = MeasureAll(cases, {1, 16, 256}, seconds);
  }
  unlink(legacy.c_str());
  unlink(current.c_str());
  unlink(raw.c_str());
  rmdir(dir);

  PrintRows(rows);
  const Row* rawOne = FindRow(rows, "raw round trip (floor)", 1);
  const Row* keptOne = FindRow(rows, "ping, kept connection", 1);
  if (rawOne != nullptr && keptOne != nullptr && rawOne->p50 > 0) {
    printf("kept-connection ping p50 / raw round trip p50 at 1 client: %.2f (goal: at most 2)\n",
           keptOne->p50 / rawOne->p50);
  }
  return 0;
}
