// The audit daemon's socket server with the test auditor, in the
// foreground: for client tests that need a real server process (the loaded
// client API library, signals, restarts).
//
//   auditsvcd_harness [SOCKET]
//
// Serves SOCKET (default: "/var/pellum/" + "auditsvcd.socket") until a
// stop request or SIGTERM; session records go to the session spools below
// "/var/pellum/spool-sessions". Exits 0, or 3 when the stop asked for a
// restart, 1 when the server could not be built.
#include <signal.h>
#include <stdio.h>

#include <thread>

#include "daemons/auditsvcd/zolt_ipc_server.h"
#include "daemons/auditsvcd/test_auditor.h"
#include "ravlo/host_paths.h"
#include "zolt/properties.h"

namespace {

volatile sig_atomic_t gTerm = 0;

void OnTerm(int) { gTerm = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1]
                              : std::string(ravlo::DATA_DIR) + "/" +
                                    zolt::Props(false, false).getProperty(ravlo::AUDIT_SOCKET_KEY,
                                                                          ravlo::AUDIT_SOCKET_DEFAULT);
  try {
    auditsvcdtest::TestAuditor auditor(std::string(ravlo::DATA_DIR) + "/spool-sessions");
    gAuditor = &auditor;
    zolt::IPCServer server(path);
    struct sigaction sa = {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);
    std::thread watch([&server] {
      while (!server.getStop()) {
        if (gTerm) server.setStop();
        usleep(20000);
      }
    });
    server.loop();
    watch.join();
    gAuditor = nullptr;
    return server.getRestart() ? 3 : 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "auditsvcd_harness: %s\n", e.what());
    return 1;
  }
}
