// The audit daemon's socket front under hostile local clients (any uid may
// reach its socket): the rows of hostile_rows.h on the server
// (zolt::IPCServer with default settings and no auditor) in a child process
// of its own, so that its processor time and resident memory are its own,
// and the audit daemon's own row: a full privilege-service tag cache.
//
// Usage: auditsvcd_front_bench [seconds per row, default 5]
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/hostile_rows.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

zolt::IPCServer* gServer = nullptr;
void Stop(int) {
  if (gServer != nullptr) gServer->setStop();
}

pid_t StartServer(const std::string& dir, hostile::Target& t) {
  t = hostile::Target{dir + "/audit", QVMPrivGetMsgTable(), 10};
  pid_t pid = fork();
  if (pid == 0) {
    hostile::RaiseFdLimit();
    gServer = new zolt::IPCServer(t.path);
    signal(SIGTERM, Stop);
    gServer->loop();
    _exit(0);
  }
  hostile::WaitForPath(t.path);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  return hostile::Main(argc, argv, StartServer, "audit daemon socket, good client uid 1000, a new connection per ping",
                       [](const hostile::Target& t, std::vector<hostile::Abuse>& abuses) {
                         abuses.push_back({"(g) full tag cache", {hostile::kHostileUid},
                                           [t] { hostile::TagFlood(t, 1600, 8); }});
                       });
}
