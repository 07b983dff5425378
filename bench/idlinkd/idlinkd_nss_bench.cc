// Warm name-service look-ups of the directory-client daemon, through its
// current socket, at 1 and 16 client threads (each one request at a time):
// latency p50/p99 and requests/s of
//   raw round trip           floor: a trivial server (one thread per
//                            connection) reading a request of the 500's size
//                            and writing a reply of the 500 reply's size, on
//                            a kept connection
//   connect+handshake+close  floor: connect, version 5 handshake, close
//   500 alice                NSSGetPasswdDataByName, kept connection and a
//                            new connection per look-up (as a name-service
//                            client makes them)
//   507 bigteam              NSSGetGroupDataByName with members (150), the
//                            same two ways
//   library look-up          UserObjectHelper::findUserByUnixName("alice")
//                            in this process on a warm cache of its own
//                            (no socket, no daemon)
// and the ratios the look-ups are held to. The daemon is the program itself,
// started as the administrator starts it in a private mount namespace,
// configured for the test domain controller (the one the tests use, else
// started with tests/dc/dc.py); "warm" means each name was looked up once
// before the rows, so every measured look-up is answered from the cache.
// Needs root. Usage: idlinkd_nss_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/cache_ops.h"

namespace {

using namespace benchrows;

// The warm look-up of the peer responder on the same domain controller with
// its memory cache off, as measured where it runs (it cannot run here).
constexpr double kPeerWarmUs = 367;

const char kUser[] = "alice";
const char kGroup[] = "bigteam";

bool Passwd(SessionClientData* s) {
  return Answered(Request(s, 500, [](MsgData* m) { MsgWriteString(m, kUser); }));
}

bool Group(SessionClientData* s) {
  return Answered(Request(s, 507, [](MsgData* m) {
    MsgWriteString(m, kGroup);
    MsgWriteBool(m, 1);
  }));
}

// The wire sizes of one 500 and its reply.
bool PasswdSizes(const std::string& path, size_t* request, size_t* reply) {
  return WireSizes(path, 500, [](MsgData* m) { MsgWriteString(m, kUser); }, request, reply);
}

// The library's own warm look-up: an agent of this process bound to the
// test DC, with a cache file of its own.
bool LibraryRows(const harness::TestDc& dc, const std::string& dir, double seconds,
                 std::vector<Row>& rows) {
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DC_STATIC, dc.host());
  p.setProperty(torvic::PN::AGENT_DC_USE_DNS, "false");
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true);
  agent->start();
  if (!agent->isConnected()) {
    printf("library rows skipped: the agent did not connect to %s\n", dc.host().c_str());
    return false;
  }
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open(dir + "/library.cache", torvic::DB_CREATE);
  agent->setDCCache(&cache);
  torvic::UserObjectHelper* users = torvic::UserObjectHelper::GetObjectHelper();
  Op lookup = [users] {
    return !users->findUserByUnixName(kUser, torvic::COPS_DEFAULTS).isNull();
  };
  bool ok = lookup();
  if (ok) {
    for (int clients : {1, 16}) {
      rows.push_back(Measure("library findUserByUnixName, warm", clients, seconds,
                             [&lookup] { return lookup; }, getpid()));
    }
  }
  agent->setDCCache(nullptr);
  torvic::ADAgent::DeleteADAgent();
  return ok;
}

// Every row, in the daemon's namespace.
void Rows(const harness::TestDc& dc, double seconds) {
  char dir[] = "/tmp/idlinkd_nss_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  benchdaemon::StartDaemon(false);
  const std::string current = daemonrun::kSocket2;
  const std::string raw = std::string(dir) + "/raw";
  size_t requestSize = 0, replySize = 0;
  {
    SessionPtr s = Open(current);
    if (s == nullptr || !Passwd(s.get()) || !Group(s.get()) ||
        !PasswdSizes(current, &requestSize, &replySize)) {
      printf("warm-up look-ups of %s and %s failed\n%s\n", kUser, kGroup,
             daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
  }
  std::vector<Row> rows;
  {
    RawChild rawServer(raw, requestSize, replySize);
    const pid_t daemon = daemonrun::DaemonPid();
    const Case cases[] = {
        {"raw round trip, 500's sizes (floor)", RawFloor(raw, requestSize, replySize),
         rawServer.pid()},
        {"connect+handshake+close (floor)", HandshakeFloor(current), daemon},
        {"500 alice, kept connection", Kept(current, Passwd), daemon},
        {"500 alice, new connection each", NewEach(current, Passwd), daemon},
        {"507 bigteam, kept connection", Kept(current, Group), daemon},
        {"507 bigteam, new connection each", NewEach(current, Group), daemon},
    };
    rows = MeasureAll(cases, {1, 16}, seconds);
  }
  pid_t daemon = daemonrun::DaemonPid();
  if (daemon > 0) kill(daemon, SIGTERM);
  LibraryRows(dc, dir, seconds, rows);

  PrintRows(rows);
  printf("peer responder, warm look-up (not run here; the issue's figure): %.0f us\n",
         kPeerWarmUs);
  const Row* rawOne = FindRow(rows, "raw round trip, 500's sizes (floor)", 1);
  const Row* keptOne = FindRow(rows, "500 alice, kept connection", 1);
  const Row* newOne = FindRow(rows, "500 alice, new connection each", 1);
  const Row* library = FindRow(rows, "library findUserByUnixName, warm", 1);
  if (newOne != nullptr) {
    printf("500 new connection p50 / peer responder warm look-up: %.2f (goal: at most 0.33)\n",
           newOne->p50 / kPeerWarmUs);
  }
  if (newOne != nullptr && library != nullptr && library->p50 > 0) {
    printf("500 new connection p50 / library warm look-up p50: %.2f\n",
           newOne->p50 / library->p50);
  }
  if (rawOne != nullptr && keptOne != nullptr && rawOne->p50 > 0) {
    printf("500 kept connection p50 / raw round trip p50: %.2f (goal: at most 2)\n",
           keptOne->p50 / rawOne->p50);
  }
  fflush(stdout);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(argc, argv, nullptr, Rows);
}
