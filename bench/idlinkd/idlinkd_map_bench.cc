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
// controller, else one started with tests/dc/dc.py).
//
// Then the same 553 rows and the services walk against a domain controller
// whose zone z1 holds a services map of 10,000 entries: the benchmark writes
// its fixture file into the build tree (the tests' admin, testhost, alice and
// z1 lines, then 9,999 generated services and smtp's line last), and the
// test DC's script provisions it once under a cache key of its own and runs
// it in a directory of its own. The ratios of the two 553 p50s, the walk's
// entries/s and round trips per entry and the daemon's RSS follow. Only one
// DC owns the ports, so the first is stopped before the second starts: run
// it where the tests' DC is not running (for example in a private network
// namespace). Needs root.
// Usage: idlinkd_map_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "platform/libulmo/objects/map_object_helpers.h"
#include "platform/libulmo/zone/zone_map_snapshot.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/ad_names.h"

namespace {

using namespace benchrows;

// The generated map: 9,999 services svc0001.. and smtp's line, written into
// the build tree and run in a directory of its own.
constexpr long kLargeMap = 10000;
const char kLargeFixtures[] = OSTREL_BINARY_DIR "/bench-servicemap-fixtures.conf";
const char kLargeRunDir[] = OSTREL_DC_RUN_DIR "-servicemap";
const char kLargeService[] = "553 smtp/tcp, 10000 entries, new each";
const char kLargeWalk[] = "services walk, 10000 entries";

// What the first DC's rows leave for the comparison after the second's; in
// memory shared with the forked namespaces the rows run in.
struct Carried {
  double raw = 0;              // raw round trip p50, 1 client
  double service[2] = {0, 0};  // 553 p50 at 1 and 16 clients
  long entries = -1;           // of the tests' services map
  long rss = -1;
};
Carried* carried = nullptr;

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

// The daemon, started and answering; the run ends when it does not start.
pid_t StartDaemon() {
  benchdaemon::StartDaemon(false);
  return daemonrun::DaemonPid();
}

// The services map's entries (from one walk) in `entries`, and the row of
// whole walks, each on a connection kept for the row.
Row WalkRow(const std::string& name, double seconds, pid_t daemon, long* entries) {
  const std::string current = daemonrun::kSocket2;
  {
    SessionPtr s = Open(current);
    *entries = s == nullptr ? -1 : Walk(s.get());
  }
  OpFactory walk = [current] {
    std::shared_ptr<SessionClientData> s(Open(current).release(), SessionCloser());
    return [s] { return s != nullptr && Walk(s.get()) >= 0; };
  };
  return Measure(name, 1, seconds, walk, daemon);
}

void PrintWalk(const char* what, const Row* walkRow, long entries, double rawP50) {
  if (walkRow == nullptr || entries <= 0 || rawP50 <= 0) return;
  // A walk is 529, 555 and 531 per entry, the final 555 and 530; an entry
  // costs its two requests.
  double perRequest = walkRow->p50 / static_cast<double>(2 * entries + 3);
  printf("%s: %ld entries, %.0f entries/s, %.1f raw round trips per entry "
         "(goal: at most 3)\n",
         what, entries, 1e6 / (2 * perRequest), 2 * perRequest / rawP50);
}

void Rows(double seconds) {
  char dir[] = "/tmp/idlinkd_map_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  const pid_t daemon = StartDaemon();
  const std::string current = daemonrun::kSocket2;
  const std::string raw = std::string(dir) + "/raw";
  size_t requestSize = 0, replySize = 0;
  {
    SessionPtr s = Open(current);
    if (s == nullptr || !Passwd(s.get()) || !Service(s.get()) || !Host(s.get()) ||
        !WireSizes(current, 553, FillService, &requestSize, &replySize)) {
      printf("warm-up look-ups failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
  }
  std::vector<Row> rows;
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
  rows.push_back(WalkRow("services walk, kept connection", seconds, daemon, &entries));
  long rss = RssKb(daemon);
  kill(daemon, SIGTERM);
  rows.push_back(SnapshotRow(10, seconds));
  rows.push_back(SnapshotRow(10000, seconds));

  PrintRows(rows);
  const Row* rawOne = FindRow(rows, "raw round trip, 553's sizes (floor)", 1);
  const Row* passwd = FindRow(rows, "500 alice, new connection each", 1);
  const Row* service = FindRow(rows, "553 smtp/tcp, new connection each", 1);
  const Row* service16 = FindRow(rows, "553 smtp/tcp, new connection each", 16);
  const Row* host = FindRow(rows, "539 192.0.2.10, new connection each", 1);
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
  PrintWalk("services walk", FindRow(rows, "services walk, kept connection", 1), entries,
            rawOne != nullptr ? rawOne->p50 : 0);
  printf("daemon RSS after the rows: %ld kB\n", rss);
  fflush(stdout);
  carried->raw = rawOne != nullptr ? rawOne->p50 : 0;
  carried->service[0] = service != nullptr ? service->p50 : 0;
  carried->service[1] = service16 != nullptr ? service16->p50 : 0;
  carried->entries = entries;
  carried->rss = rss;
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) _exit(1);
}

// The same 553 rows and walk with the generated map, compared with the
// first DC's.
void LargeRows(double seconds) {
  const pid_t daemon = StartDaemon();
  const std::string current = daemonrun::kSocket2;
  {
    SessionPtr s = Open(current);
    double t0 = Now();
    bool ok = s != nullptr && Service(s.get());
    double t1 = Now();
    if (!ok) {
      printf("warm-up look-up failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
    printf("553 smtp/tcp cold, %ld-entry map: %.1f ms\n", kLargeMap, (t1 - t0) * 1e3);
  }
  const Case cases[] = {{kLargeService, NewEach(current, Service), daemon}};
  std::vector<Row> rows = MeasureAll(cases, {1, 16}, seconds);
  // A walk takes most of a second: a longer row gives its p50 more walks.
  long entries = 0;
  rows.push_back(WalkRow(kLargeWalk, 5 * seconds, daemon, &entries));
  long rss = RssKb(daemon);
  kill(daemon, SIGTERM);

  PrintRows(rows);
  if (entries != kLargeMap) {
    printf("the walk gave %ld entries, want %ld\n%s\n", entries, kLargeMap,
           daemonrun::ReadAll(daemonrun::kLog).c_str());
    benchdaemon::Fail();
  }
  const int clients[] = {1, 16};
  for (int i = 0; i < 2; ++i) {
    const Row* large = FindRow(rows, kLargeService, clients[i]);
    if (large != nullptr && carried->service[i] > 0) {
      printf("553 p50 at %d client(s), %ld-entry map / the tests' %ld-entry map: %.2f "
             "(goal: at most 1.2)\n",
             clients[i], kLargeMap, carried->entries, large->p50 / carried->service[i]);
    }
  }
  PrintWalk(kLargeWalk, FindRow(rows, kLargeWalk, 1), entries, carried->raw);
  printf("daemon RSS after the rows: %ld kB (%ld kB with the tests' map)\n", rss, carried->rss);
  fflush(stdout);
}

// The second DC's fixture file: the tests' lines the daemon needs (the
// administrator, the host's computer, alice, zone z1), then the map. Empty
// when one of those lines is missing.
std::string LargeMapFixtures() {
  std::ifstream in(OSTREL_TEST_FIXTURES);
  std::string out =
      "# The map benchmark's domain, written by idlinkd_map_bench: zone z1 with a\n"
      "# services map of " + std::to_string(kLargeMap) +
      " entries. Same format as tests/dc/fixtures.conf.\n";
  int kept = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    if (kind == "admin" || (kind == "computer" && name == "testhost") ||
        (kind == "user" && name == "alice") || (kind == "zone" && name == "z1")) {
      out += line + "\n";
      ++kept;
    }
  }
  if (kept != 4) return std::string();
  char line[128];
  for (long i = 1; i < kLargeMap; ++i) {
    snprintf(line, sizeof line, "nismap    services  svc%04ld    svc%04ld %ld/tcp svc%04ld-alias\n",
             i, i, 1024 + i, i);
    out += line;
  }
  return out + "nismap    services  smtp       smtp 25/tcp mail\n";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
    if (!f.flush()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

std::string ZoneSettings(const harness::TestDc& dc) {
  return "kset.schema: QHN_V2_0\nkset.zonename: " + dc.var("DC_ZONE") +
         "\nkset.zone: " + dc.var("DC_ZONE_GUID") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  void* shared = mmap(nullptr, sizeof(Carried), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 1;
  carried = new (shared) Carried();
  int rc = benchdaemon::Main(argc, argv, ZoneSettings,
                             [](const harness::TestDc&, double seconds) { Rows(seconds); });
  if (rc != 0) return rc;
  // Main stopped the DC it started; one it found running still holds the ports.
  harness::TestDc first;
  std::string why;
  if (first.load(&why) && benchdc::Reachable(first.var("DC_ADDR"), 389)) {
    printf("the %ld-entry map's rows need the ports the DC of %s holds: run where it is not "
           "running (for example in a private network namespace)\n",
           kLargeMap, first.runDir().c_str());
    return 1;
  }
  std::string fixtures = LargeMapFixtures();
  if (fixtures.empty() || !WriteFile(kLargeFixtures, fixtures)) {
    printf("cannot write %s from %s\n", kLargeFixtures, OSTREL_TEST_FIXTURES);
    return 1;
  }
  setenv("OSTREL_DC_FIXTURES", kLargeFixtures, 1);
  setenv("OSTREL_DC_RUN_DIR", kLargeRunDir, 1);
  fflush(stdout);
  return benchdaemon::Main(argc, argv, ZoneSettings,
                           [](const harness::TestDc&, double seconds) { LargeRows(seconds); });
}
