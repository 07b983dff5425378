// Start-up's entry points into the scheduled work. Until the worker threads
// and their tasks are built these only keep the order of calls in place.
#include "daemons/idlinkd/background_work.h"

namespace idlinkd {

void StartBackgroundThreads(torvic::IPCServer*, bool) {}

void StopBackgroundThreads(bool) {}

void RunBackgroundOnce(torvic::ADAgent*) {}

}  // namespace idlinkd
