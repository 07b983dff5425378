// Warm look-ups in the zone's line maps through the directory-client daemon's
// current socket, a new connection per look-up (as a name-service client
// makes them), at 1 and 16 client threads: latency p50/p99 and requests/s of
//   raw round trip           floor: a trivial server reading a request of
//                            the 553's size and writing its reply's size
//   500 alice                the warm passwd look-up, for comparison
//   553 smtp/tcp             NSSGetServDataByName
//   539 192.0.2.10           NSSGetHostDataByAddr
// then the enumeration of the services map on one connection (529, then 555
// and 531 per entry until 555 answers false, then 530) in entries/s and
// round trips per entry, the daemon's RSS, and in this process the
// snapshot's keyed look-up in maps of 10 and 10,000 generated services.
// The daemon runs as the administrator starts it, in a private mount
// namespace, joined to the test domain controller's zone z1 (the tests'
// controller, else one started with tests/dc/dc.py). Needs root.
// Usage: idlinkd_map_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "platform/libulmo/map_object_helpers.h"
#include "platform/libulmo/zone_map_snapshot.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/ad_names.h"

namespace {

using namespace benchrows;

bool Passwd(SessionClientData* s) {
  return Answered(Request(s, 500, [](MsgData* m) { MsgWriteString(m, "alice"); }));
}

void FillService(MsgData* m) {
  MsgWriteString(m, "smtp");
  MsgWriteString(m, "tcp");
}

bool Service(SessionClientData* s) { return Answered(Request(s, 553, FillService)); }

bool Host(SessionClientData* s) {
  return Answered(Request(s, 539, [](MsgData* m) { MsgWriteString(m, "192.0.2.10"); }));
}

// A one-way or answered request of the enumeration with the object type.
bool Typed(SessionClientData* s, MsgType type) {
  MsgData* reply = Request(s, type, [](MsgData* m) { MsgWriteInt32(m, 15); });
  bool ok = reply != nullptr;
  MsgFree(reply);
  return ok;
}

// One walk of the services map; the number of entries, -1 on a failure.
long Walk(SessionClientData* s) {
  if (!Typed(s, 529)) return -1;
  long entries = 0;
  while (Answered(Request(s, 555))) {
    ++entries;
    if (!Typed(s, 531)) return -1;
  }
  return Typed(s, 530) ? entries : -1;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

// The snapshot's look-up of one service in a map of `count` generated ones.
Row SnapshotRow(size_t count, double seconds) {
  std::vector<torvic::ADObject> rows;
  for (size_t i = 0; i < count; ++i) {
    torvic::ADObject o;
    std::string name = "svc" + std::to_string(i);
    o[torvic::AD::DESCRIPTION] = name;
    o[torvic::AD::ADMIN_DESCRIPTION] =
        name + " " + std::to_string(1024 + i % 60000) + "/tcp " + name + "-alias";
    rows.push_back(o);
  }
  auto snapshot = std::make_shared<torvic::ZoneMapSnapshot>(torvic::ServiceMapKind(), rows);
  std::string key = "a:svc" + std::to_string(count / 2) + "/tcp";
  OpFactory make = [snapshot, key] {
    return [snapshot, key] { return !snapshot->find(key).isNull(); };
  };
  return Measure("snapshot find, " + std::to_string(count) + " services", 1, seconds, make);
}

void Rows(double seconds) {
  char dir[] = "/tmp/idlinkd_map_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  daemonrun::RunResult started = daemonrun::RunDaemon({});
  if (started.rc != 0 || !daemonrun::WaitFor([] { return daemonrun::ControlPing(2) >= 0; })) {
    printf("the daemon did not start: %s\n", started.err.c_str());
    _exit(1);
  }
  const std::string current = daemonrun::kSocket2;
  const std::string raw = std::string(dir) + "/raw";
  size_t requestSize = 0, replySize = 0;
  {
    SessionPtr s = Open(current);
    if (s == nullptr || !Passwd(s.get()) || !Service(s.get()) || !Host(s.get()) ||
        !WireSizes(current, 553, FillService, &requestSize, &replySize)) {
      printf("warm-up look-ups failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      _exit(1);
    }
  }
  std::vector<Row> rows;
  const pid_t daemon = daemonrun::DaemonPid();
  {
    RawChild rawServer(raw, requestSize, replySize);
    const Case cases[] = {
        {"raw round trip, 553's sizes (floor)", RawFloor(raw, requestSize, replySize),
         rawServer.pid()},
        {"500 alice, new connection each", NewEach(current, Passwd), daemon},
        {"553 smtp/tcp, new connection each", NewEach(current, Service), daemon},
        {"539 192.0.2.10, new connection each", NewEach(current, Host), daemon},
    };
    rows = MeasureAll(cases, {1, 16}, seconds);
  }
  // Enumerations: one walk per request of the row, on a kept connection.
  long entries = 0;
  {
    SessionPtr s = Open(current);
    entries = s == nullptr ? -1 : Walk(s.get());
  }
  OpFactory walk = [current] {
    std::shared_ptr<SessionClientData> s(Open(current).release(), SessionCloser());
    return [s] { return s != nullptr && Walk(s.get()) >= 0; };
  };
  rows.push_back(Measure("services walk, kept connection", 1, seconds, walk, daemon));
  long rss = RssKb(daemon);
  kill(daemon, SIGTERM);
  rows.push_back(SnapshotRow(10, seconds));
  rows.push_back(SnapshotRow(10000, seconds));

  PrintRows(rows);
  const Row* rawOne = FindRow(rows, "raw round trip, 553's sizes (floor)", 1);
  const Row* passwd = FindRow(rows, "500 alice, new connection each", 1);
  const Row* service = FindRow(rows, "553 smtp/tcp, new connection each", 1);
  const Row* host = FindRow(rows, "539 192.0.2.10, new connection each", 1);
  const Row* walkRow = FindRow(rows, "services walk, kept connection", 1);
  const Row* small = FindRow(rows, "snapshot find, 10 services", 1);
  const Row* large = FindRow(rows, "snapshot find, 10000 services", 1);
  if (passwd != nullptr && service != nullptr && host != nullptr && passwd->p50 > 0) {
    printf("553 p50 / 500 p50: %.2f, 539 p50 / 500 p50: %.2f (goal: at most 1.2)\n",
           service->p50 / passwd->p50, host->p50 / passwd->p50);
  }
  if (small != nullptr && large != nullptr && small->p50 > 0) {
    printf("snapshot find p50, 10000 / 10 services: %.2f (goal: at most 1.2)\n",
           large->p50 / small->p50);
  }
  if (walkRow != nullptr && rawOne != nullptr && entries > 0 && rawOne->p50 > 0) {
    // A walk is 529, 555 and 531 per entry, the final 555 and 530; an entry
    // costs its two requests.
    double perRequest = walkRow->p50 / static_cast<double>(2 * entries + 3);
    printf("services walk: %ld entries, %.0f entries/s, %.1f raw round trips per entry "
           "(goal: at most 3)\n",
           entries, 1e6 / (2 * perRequest), 2 * perRequest / rawOne->p50);
  }
  printf("daemon RSS after the rows: %ld kB\n", rss);
  fflush(stdout);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return "kset.schema: QHN_V2_0\nkset.zonename: " + dc.var("DC_ZONE") +
               "\nkset.zone: " + dc.var("DC_ZONE_GUID") + "\n";
      },
      [](const harness::TestDc&, double seconds) { Rows(seconds); });
}
