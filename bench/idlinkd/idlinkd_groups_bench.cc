// Group-id lists (506, NSSGetUserGroupIDs) of a user in 1000 groups of 1000
// members each, through the directory-client daemon's current socket, and
// what they cost the other clients:
//   506 cold                  the first look-up after the daemon started
//                             (the user and its groups read from the domain
//                             controller: names and gids, no member lists)
//   506, all ids / max 16     warm, kept connection, 1 and 16 clients
//   500, idle / under load    a passwd look-up of another user on kept
//                             connections, alone and while 16 clients run
//                             the warm 506 at once
// The goal: the other clients' 500 p99 under that load within 2x idle.
//
// The data set is the benchmark's own (bench/manygroups_fixtures.conf: 1000
// users bm001.. in 1000 groups bg0001..), provisioned once into a domain
// controller tree of its own (the test DC's script with that fixture file,
// kept under its own cache key; the first run takes minutes) and run in a
// directory of its own, so it never meets the tests' DC. Only one DC owns the
// ports: run it where the tests' DC is not running (for example in a private
// network namespace). Needs root.
// Usage: idlinkd_groups_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace benchrows;

const char kMember[] = "bm001";  // in every group
const char kOther[] = "bm002";   // the other clients' passwd look-up
constexpr unsigned kGroups = 1000;

// The 506 reply: found, count, then the ids (into `ids` when given); the
// count, or -1.
long GroupIds(SessionClientData* s, unsigned max, std::vector<unsigned>* ids = nullptr) {
  MsgData* reply = Request(s, 506, [max](MsgData* m) {
    MsgWriteString(m, kMember);
    MsgWriteUInt32(m, max);
  });
  MsgType type = 0;
  int found = 0;
  unsigned count = 0;
  long n = -1;
  if (reply != nullptr && MsgReadMsgType(reply, &type) == 0 && MsgReadBool(reply, &found) == 0 &&
      found != 0 && MsgReadUInt32(reply, &count) == 0) {
    n = count;
    for (unsigned i = 0; ids != nullptr && i < count; ++i) {
      unsigned id = 0;
      if (MsgReadUInt32(reply, &id) != 0) n = -1;
      ids->push_back(id);
    }
  }
  MsgFree(reply);
  return n;
}

bool AllIds(SessionClientData* s) { return GroupIds(s, 0) == kGroups + 1; }
bool SixteenIds(SessionClientData* s) { return GroupIds(s, 16) == 16; }

bool Passwd(SessionClientData* s) {
  MsgData* reply = Request(s, 500, [](MsgData* m) { MsgWriteString(m, kOther); });
  MsgType type = 0;
  int found = 0;
  bool ok = reply != nullptr && MsgReadMsgType(reply, &type) == 0 &&
            MsgReadBool(reply, &found) == 0 && found != 0;
  MsgFree(reply);
  return ok;
}

void Rows(double seconds) {
  benchdaemon::StartDaemon(false);
  const std::string path = daemonrun::kSocket2;
  const pid_t daemon = daemonrun::DaemonPid();
  {
    SessionPtr s = Open(path);
    double t0 = Now();
    std::vector<unsigned> ids;
    long cold = s == nullptr ? -1 : GroupIds(s.get(), 0, &ids);
    double t1 = Now();
    std::vector<unsigned> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    if (cold != kGroups + 1 || !distinct || !Passwd(s.get())) {
      printf("warm-up look-ups failed (506 %s gave %ld ids, want %u, %s):", kMember, cold,
             kGroups + 1, distinct ? "distinct" : "with repeats");
      for (size_t i = 0; i < ids.size() && i < 8; ++i) printf(" %u", ids[i]);
      printf("\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
    printf("506 %s cold: %ld ids in %.1f ms\n", kMember, cold, (t1 - t0) * 1e3);
  }
  const Case cases[] = {
      {"506 all ids, kept connection", Kept(path, AllIds), daemon},
      {"506 max 16, kept connection", Kept(path, SixteenIds), daemon},
  };
  std::vector<Row> rows = MeasureAll(cases, {1, 16}, seconds);
  rows.push_back(Measure("500 other user, idle", 4, seconds, Kept(path, Passwd), daemon));
  // The same passwd row while 16 clients run the warm 506 in the same time.
  Row load;
  std::thread background([&] {
    load = Measure("506 all ids, load beside 500", 16, seconds + 1, Kept(path, AllIds));
  });
  usleep(500 * 1000);
  rows.push_back(Measure("500 other user, 16 clients on 506", 4, seconds, Kept(path, Passwd)));
  background.join();
  rows.push_back(load);
  PrintRows(rows);
  const Row* idle = FindRow(rows, "500 other user, idle", 4);
  const Row* busy = FindRow(rows, "500 other user, 16 clients on 506", 4);
  if (idle != nullptr && busy != nullptr && idle->p99 > 0) {
    printf("500 p99 under 16 clients of 506 / idle: %.2f (goal: at most 2)\n",
           busy->p99 / idle->p99);
  }
  fflush(stdout);
  if (daemon > 0) kill(daemon, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  // A DC of the benchmark's own data set, in a run directory of its own.
  setenv("OSTREL_DC_FIXTURES", OSTREL_BENCH_FIXTURES, 1);
  setenv("OSTREL_DC_RUN_DIR", OSTREL_DC_RUN_DIR "-manygroups", 1);
  return benchdaemon::Main(argc, argv, nullptr,
                           [](const harness::TestDc&, double seconds) { Rows(seconds); });
}
