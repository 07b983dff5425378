// trailexport: prints the audit daemon's local audit-trail spool, every
// member file and block with its bytes, read-only and without the daemon.
//
//   trailexport
//
// Exit codes: 0 dumped, 1 not run by root (the real user), 2 usage or failure.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "cli_common.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/host_paths.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace {

enum { DONE = 0, NOT_ROOT = 1, FAILED = 2 };

int Export(int argc, char** argv) {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.cli.trailexport");
  zolt::Properties& settings = zolt::Props(false, false);
  // The real user: a set-user-id copy is refused.
  if (getuid() != 0) {
    std::cerr << "You must have root-level access to dump a local audit trail event." << std::endl;
    return NOT_ROOT;
  }
  if (argc > 1) {
    std::cerr << "Usage: " << argv[0] << std::endl;
    return FAILED;
  }
  try {
    std::string path = std::string(ravlo::DATA_DIR) + "/" +
                       settings.getProperty("auditsvcd.at.spool", "spool-atdbqc");
    std::shared_ptr<zolt::DBQ> spool =
        std::make_shared<zolt::DBQComposite>(path, zolt::DBQReadOnly, 512, 0600, 0);
    spool->dump(true);
  } catch (const std::exception& e) {
    std::cerr << "The auditing service failed to dump the following audit trails: \"" << e.what() << "\"."
              << std::endl;
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Failed to dump audit trails: %s", e.what());
    return FAILED;
  }
  return DONE;
}

}  // namespace

int main(int argc, char** argv) { return clicommon::GuardedMain(Export, argc, argv, FAILED, false); }
