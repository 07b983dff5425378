// Prints the effective audit level of each user named on the command line,
// one per line, as a fresh process sees it (the client API library is probed
// when a program starts).
#include <stdio.h>

#include "ravlo/audit_level.h"

int main(int argc, char** argv) {
  zolt::LoggerPtr lg = zolt::getLogger("qvm.sesswrap");
  for (int i = 1; i < argc; ++i) printf("%s %d\n", argv[i], ravlo::VNCGetAuditLevel(lg, argv[i], 0));
  return 0;
}
