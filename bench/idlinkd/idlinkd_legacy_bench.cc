// The legacy protocol of the directory-client daemon through LocalRpcSession,
// warm, on kept sessions, at 1 and 16 clients: latency p50/p99 and
// requests/s of
//   raw round trip            a kept raw connection to a server that reads
//                             the size of a legacy opcode 11 request and
//                             writes the size of its reply (the floor)
//   500 alice                 the current protocol's NSSGetPasswdDataByName,
//                             kept connection (the comparison)
//   legacy ping               opcode 0
//   legacy 11 alice           getUserObj, the object read whole
//   paged search of bigteam   ldapPagedSearch of its 150 members, pages of
//                             100, every object read
// and the goal the legacy look-up is held to: warm 11 at most 2 times the
// warm 500. The daemon is the program itself in a private mount namespace
// against the test domain controller.
// Needs root. Usage: idlinkd_legacy_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/socket_rows.h"
#include "platform/libmirx/ipc_connect.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace benchrows;

const char kUser[] = "alice";
const char kMembers[] = "(&(objectClass=user)(gidNumber=10100))";

bool Passwd(SessionClientData* s) {
  return Answered(Request(s, 500, [](MsgData* m) { MsgWriteString(m, kUser); }));
}

typedef std::shared_ptr<torvic::LocalRpcSession> Legacy;

Legacy OpenLegacy() {
  try {
    return std::make_shared<torvic::LocalRpcSession>(daemonrun::kSocket1, false, false);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool Ping(torvic::LocalRpcSession& s) { return !s.ping().isNull(); }

bool Lookup(torvic::LocalRpcSession& s) { return !s.getUserObj(kUser, torvic::UNIX_ONLY).isNull(); }

bool PagedWalk(torvic::LocalRpcSession& s) {
  auto search = s.ldapPagedSearch("", kMembers, "", {"sAMAccountName", "uidNumber"}, 2, 0, true);
  int n = 0;
  for (torvic::ADObject o = search->getNext(); !o.isNull(); o = search->getNext()) ++n;
  return n == 150;
}

// A legacy call on a session the thread opened before the row started.
OpFactory KeptLegacy(bool (*call)(torvic::LocalRpcSession&)) {
  return [call] {
    Legacy s = OpenLegacy();
    return [s, call] {
      try {
        return s != nullptr && call(*s);
      } catch (const std::exception&) {
        return false;
      }
    };
  };
}

// The wire sizes of one opcode 11 of alice and of its reply.
bool LegacySizes(size_t* request, size_t* reply) {
  torvic::IPCRequest out(IPC_GET_OBJECT);
  for (int v : {0, 0, 0, 0, 0, 0}) out += v;
  out += std::string(kUser);
  torvic::IPCReply in;
  try {
    Legacy s = OpenLegacy();
    if (s == nullptr) return false;
    out.execute(s->fd(), &in);
  } catch (const std::exception&) {
    return false;
  }
  *request = out.encode().size();
  *reply = in.encode().size();
  return in.success();
}

void Rows(double seconds) {
  char dir[] = "/tmp/idlinkd_legacy_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  benchdaemon::StartDaemon(true);
  const std::string current = daemonrun::kSocket2;
  size_t requestSize = 0, replySize = 0;
  {
    // Warm: the user, the group's members and the search's objects cached.
    SessionPtr s = Open(current);
    Legacy l = OpenLegacy();
    if (s == nullptr || l == nullptr || !Passwd(s.get()) || !Lookup(*l) || !PagedWalk(*l) ||
        !LegacySizes(&requestSize, &replySize)) {
      printf("warm-up failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
  }
  const std::string raw = std::string(dir) + "/raw";
  std::vector<Row> rows;
  {
    RawChild rawServer(raw, requestSize, replySize);
    const pid_t daemon = daemonrun::DaemonPid();
    const Case cases[] = {
        {"raw round trip, 11's sizes (floor)", RawFloor(raw, requestSize, replySize), 0},
        {"500 alice, kept connection", Kept(current, Passwd), daemon},
        {"legacy ping, kept session", KeptLegacy(Ping), daemon},
        {"legacy 11 alice, kept session", KeptLegacy(Lookup), daemon},
        {"legacy paged search, 150 in pages of 100", KeptLegacy(PagedWalk), daemon},
    };
    rows = MeasureAll(cases, {1, 16}, seconds);
  }
  PrintRows(rows);
  for (int clients : {1, 16}) {
    const Row* passwd = FindRow(rows, "500 alice, kept connection", clients);
    const Row* lookup = FindRow(rows, "legacy 11 alice, kept session", clients);
    if (passwd != nullptr && lookup != nullptr && passwd->p50 > 0) {
      printf("%d client(s): legacy 11 p50 / 500 p50: %.2f (goal: at most 2)\n", clients,
             lookup->p50 / passwd->p50);
    }
  }
  fflush(stdout);
  pid_t daemon = daemonrun::DaemonPid();
  if (daemon > 0) kill(daemon, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return daemonrun::ZoneConf(dc, "idlinkd.paged.search.max: 100\n");
      },
      [](const harness::TestDc&, double seconds) { Rows(seconds); });
}
