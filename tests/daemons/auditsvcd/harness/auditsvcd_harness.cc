// The audit daemon's socket server in the foreground, behind the daemon's
// own Auditor (no collector link: every record stays spooled) or, with
// --test-auditor, behind the test auditor and its scripted answers: for
// client tests that need a real server process (the loaded client API
// library, signals, restarts).
//
//   auditsvcd_harness [--test-auditor] [SOCKET]
//
// Serves SOCKET (default: "/var/pellum/" + "auditsvcd.socket") until a
// stop request or SIGTERM; session records go to the session spools below
// "/var/pellum/spool-sessions" (with the Auditor, the common and
// audit-trail records to its spools beside them). Exits 0, or 3 when the
// stop asked for a restart, 1 when the server could not be built.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <thread>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "daemons/auditsvcd/test_auditor.h"
#include "ravlo/host_paths.h"
#include "zolt/properties.h"

namespace {

volatile sig_atomic_t gTerm = 0;

void OnTerm(int) { gTerm = 1; }

}  // namespace

int main(int argc, char** argv) {
  bool scripted = argc > 1 && strcmp(argv[1], "--test-auditor") == 0;
  if (scripted) --argc, ++argv;
  std::string data = std::string(ravlo::DATA_DIR) + "/";
  std::string path = argc > 1 ? argv[1]
                              : data + zolt::Props(false, false).getProperty(ravlo::AUDIT_SOCKET_KEY,
                                                                             ravlo::AUDIT_SOCKET_DEFAULT);
  try {
    std::unique_ptr<Varmont::AuditorServices> auditor;
    Varmont::Auditor* real = nullptr;
    if (scripted) {
      auditor = std::make_unique<auditsvcdtest::TestAuditor>(data + Varmont::SESSIONS_SPOOL_DEFAULT);
    } else {
      auto a = std::make_unique<Varmont::Auditor>();
      a->init(data + Varmont::SESSIONS_SPOOL_DEFAULT, data + Varmont::COMMON_SPOOL_DEFAULT,
              data + Varmont::TRAIL_SPOOL_DEFAULT);
      real = a.get();
      auditor = std::move(a);
    }
    gAuditor = auditor.get();
    zolt::IPCServer server(path);
    if (real) {
      real->setServer(&server);
      gServer = &server;
    }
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
    gServer = nullptr;
    if (real) real->stop();
    gAuditor = nullptr;
    return server.getRestart() ? 3 : 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "auditsvcd_harness: %s\n", e.what());
    return 1;
  }
}
