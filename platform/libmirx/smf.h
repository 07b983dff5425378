// Whether the daemon was started by the service manager's restarter
// (SVCSTARTD among its ancestors), found by the framework's walk over /proc;
// where no such restarter runs, the answer is false and the daemon forks as
// without a service manager.
#ifndef OSTREL_PLATFORM_LIBMIRX_SMF_H
#define OSTREL_PLATFORM_LIBMIRX_SMF_H

#include <sys/types.h>
#include <unistd.h>

namespace torvic {

// The pid of the first process, from `pid` up through its parents, whose
// command name is SVCSTARTD; 0 when there is none or a record cannot be read.
int FindSmf(int pid);
bool WasStartedBySolarisSmf();

}  // namespace torvic

#endif
