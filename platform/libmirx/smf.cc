#include "platform/libmirx/smf.h"

#include "platform/libmirx/logger.h"
#include "platform/libmirx/daemon_module.h"
#include "zolt/osport.h"

namespace torvic {

// The walk up the parents over /proc is the framework's.
int FindSmf(int pid) {
  int found = ::FindSmf(pid);
  TORVIC_LOG(getLogger(LOGGER_NAME), Logger::DEBUG, "FindSmf: pid=%d, restarter pid=%d", pid,
             found);
  return found;
}

bool WasStartedBySolarisSmf() { return FindSmf(getpid()) > 0; }

}  // namespace torvic
