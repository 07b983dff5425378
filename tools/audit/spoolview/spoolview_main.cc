// spoolview: the audit spool inspection tool (see spoolview.h).
#include <unistd.h>

#include <iostream>

#include "cli_common.h"
#include "ravlo/shell_inventory.h"
#include "spoolview.h"

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::cerr << ravlo::base(argv[0]) << " must be run as root.\n" << std::endl;
    return 7;
  }
  // Record dumps are long: the standard streams need not keep in step with C stdio.
  std::ios_base::sync_with_stdio(false);
  return clicommon::GuardedMain(main2, argc, argv, 7, true);
}
