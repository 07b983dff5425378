// The authorization rules store of the daemon program against the test
// domain controller, joined to the zone "bz" (20 roles of alice sharing 500
// command rights), on kept legacy sessions of root: p50/p99 and requests/s
// of
//   legacy 11 alice          getUserObj, the object read whole (the
//                            comparison)
//   legacy 44 alice          her role records: 20 "a" and 500 "c" records
//   forced refresh           opcode 24 with FLUSH_AUTH_STORE: the store read
//                            again and the rules cache rewritten
//   raw ldapsearch           ldapsearch -Y GSSAPI of the store's subtree,
//                            every attribute (the comparison)
// and the goals: warm 44 p50 at most 2 times warm 11; a forced refresh at
// most 2 times the raw ldapsearch. One client each.
// Needs root. Usage: brulo_bench [seconds per row, default 2]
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
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"

namespace {

using namespace benchrows;

typedef std::shared_ptr<torvic::LocalRpcSession> Legacy;

Legacy OpenRoot() {
  try {
    auto s = std::make_shared<torvic::LocalRpcSession>(daemonrun::kSocket1, false, false);
    s->authenticateProcess();
    return s;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool Lookup(torvic::LocalRpcSession& s) {
  return !s.getUserObj("alice", torvic::UNIX_ONLY).isNull();
}

bool Roles(torvic::LocalRpcSession& s) {
  torvic::IPCRequest request(IPC_BRULO_GET_ROLES);
  request += std::string("alice");
  torvic::IPCReply reply;
  request.execute(s.fd(), &reply);
  if (!reply.success() || torvic::ReadStatus(reply).result != 0) return false;
  torvic::ReadStatus(reply);
  return reply.getADObjectList().size() == 521;
}

bool Refresh(torvic::LocalRpcSession& s) {
  torvic::IPCRequest flush(IPC_FLUSH_CACHE);
  flush += torvic::ADObject(nullptr);
  flush += torvic::FLUSH_AUTH_STORE;
  flush += std::string();
  torvic::IPCReply reply;
  flush.execute(s.fd(), &reply);
  return reply.success() && torvic::ReadStatus(reply).result == 0;
}

OpFactory KeptRoot(bool (*call)(torvic::LocalRpcSession&)) {
  return [call] {
    Legacy s = OpenRoot();
    return [s, call] {
      try {
        return s != nullptr && call(*s);
      } catch (const std::exception&) {
        return false;
      }
    };
  };
}

OpFactory RawSearch(const std::string& host, const std::string& base) {
  return [host, base] {
    return [host, base] {
      std::string out;
      return torvictest::RunTool({"ldapsearch", "-Q", "-LLL", "-Y", "GSSAPI", "-H",
                                  "ldap://" + host, "-b", base, "-E", "pr=500/noprompt",
                                  "(objectClass=*)"},
                                 "", &out) == 0 &&
             out.find("role-bulk19") != std::string::npos;
    };
  };
}

void Rows(const harness::TestDc& dc, double seconds) {
  benchdaemon::StartDaemon(true);
  dc.exportEnv();
  setenv("KRB5CCNAME", "FILE:/tmp/brulo_bench.cc", 1);
  if (torvictest::RunTool({"kinit", "Administrator@" + dc.realm()}, dc.adminPassword() + "\n") !=
      0) {
    printf("kinit failed\n");
    benchdaemon::Fail();
  }
  {
    Legacy s = OpenRoot();
    if (s == nullptr || !Lookup(*s) || !Refresh(*s) || !Roles(*s)) {
      printf("warm-up failed\n%s\n", daemonrun::ReadAll(daemonrun::kLog).c_str());
      benchdaemon::Fail();
    }
  }
  const pid_t daemon = daemonrun::DaemonPid();
  const std::string base = "CN=Authorization," + dc.var("DC_ZONE_BZ_DN");
  const Case cases[] = {
      {"legacy 11 alice, kept session", KeptRoot(Lookup), daemon},
      {"legacy 44 alice, 20 roles 500 rights", KeptRoot(Roles), daemon},
      {"forced refresh (24 FLUSH_AUTH_STORE)", KeptRoot(Refresh), daemon},
      {"raw ldapsearch -Y GSSAPI of the store", RawSearch(dc.host(), base), 0},
  };
  std::vector<Row> rows = MeasureAll(cases, {1}, seconds);
  PrintRows(rows);
  const Row* lookup = FindRow(rows, "legacy 11 alice, kept session", 1);
  const Row* roles = FindRow(rows, "legacy 44 alice, 20 roles 500 rights", 1);
  const Row* refresh = FindRow(rows, "forced refresh (24 FLUSH_AUTH_STORE)", 1);
  const Row* raw = FindRow(rows, "raw ldapsearch -Y GSSAPI of the store", 1);
  if (lookup != nullptr && roles != nullptr && lookup->p50 > 0)
    printf("44 p50 / 11 p50: %.2f (goal: at most 2)\n", roles->p50 / lookup->p50);
  if (refresh != nullptr && raw != nullptr && raw->p50 > 0)
    printf("forced refresh p50 / raw ldapsearch p50: %.2f (goal: at most 2)\n",
           refresh->p50 / raw->p50);
  fflush(stdout);
  if (daemon > 0) kill(daemon, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return "kset.schema: QHN_V2_0\nkset.zonename: bz\nkset.zone: " +
               dc.var("DC_ZONE_BZ_GUID") + "\n";
      },
      [](const harness::TestDc& dc, double seconds) { Rows(dc, seconds); });
}
