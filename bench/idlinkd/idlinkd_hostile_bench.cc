// The directory-client daemon's current-protocol socket under the hostile
// rows the audit daemon's front is measured with (hostile_rows.h): idle,
// stalled announced bodies, idle connections of many uids, flooders and a
// root holder of a thousand connections. The server (torvic::IPCServer,
// default settings) runs in a child process of its own, so that its
// processor time and resident memory are its own.
//
// Usage: idlinkd_hostile_bench [seconds per row, default 5]
#include <signal.h>
#include <unistd.h>

#include <string>

#include "bench/hostile_rows.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "mirx/daemon_msg_table.h"

namespace {

torvic::IPCServer* gServer = nullptr;
void Stop(int) {
  if (gServer != nullptr) gServer->setStop();
}

pid_t StartServer(const std::string& dir, hostile::Target& t) {
  t = hostile::Target{dir + "/daemon2", GetMsgTable(), MSG_CONTROL_PING};
  std::string legacy = dir + "/daemon";
  pid_t pid = fork();
  if (pid == 0) {
    hostile::RaiseFdLimit();
    gServer = new torvic::IPCServer(legacy, t.path);
    signal(SIGTERM, Stop);
    gServer->loop();
    gServer->closeClientConnections();
    _exit(0);
  }
  hostile::WaitForPath(t.path);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  return hostile::Main(argc, argv, StartServer,
                       "directory-client daemon, current socket, good client uid 1000, a new connection per ping");
}
